// Refusals by the permission bits. The superuser reads and writes through
// them, so as root these tests skip; tests/run-all.d/60-unprivileged then
// runs this suite once more as an ordinary user.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "sample.hpp"
#include "support.hpp"

namespace {

using namespace support;
using namespace sample;

const char* const superuser_skips =
    "permissions do not stop the superuser; as root, tests/run-all.d/60-unprivileged "
    "runs this suite as the user nobody";

TEST(Permissions, UnreadableInput)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << superuser_skips;
    scratch s;
    write_file(s.at("IN.TXT"), source, 0);
    const run_result r = run(s, kaldor, {"IN.TXT", "OUT.TXT"});
    EXPECT_TRUE(exited(r, 1));
    EXPECT_EQ(r.out, std::string(banner) + "IN.TXT not found\r\n");
    ASSERT_EQ(::chmod(s.at("IN.TXT").c_str(), 0644), 0);
    EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", source}}));
}

TEST(Permissions, ReadOnlyOutput)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << superuser_skips;
    scratch s;
    write_file(s.at("IN.TXT"), source);
    write_file(s.at("OUT.TXT"), "kept", 0444);
    const run_result r = run(s, kaldor, {"IN.TXT", "OUT.TXT"});
    EXPECT_TRUE(exited(r, 1));
    EXPECT_EQ(r.out, std::string(banner) + report("Path/File access error", kaldor, "0005:0002"));
    EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", source}, {"OUT.TXT", "kept"}}));
}

// A directory that cannot be written: the temporary file cannot be created
// and nothing changes.
TEST(Permissions, ReadOnlyDirectory)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << superuser_skips;
    scratch s;
    make_dir(s.at("RO"));
    write_file(s.at("RO/NOTES.TXT"), source);
    ASSERT_EQ(::chmod(s.at("RO").c_str(), 0555), 0);
    const run_result r = run(s, kaldor, {"RO\\NOTES.TXT"});
    EXPECT_TRUE(exited(r, 1));
    EXPECT_EQ(r.out, std::string(banner) + report("Path/File access error", kaldor, "0005:0002"));
    EXPECT_EQ(snapshot(s.work), (tree{{"RO/", ""}, {"RO/NOTES.TXT", source}}));
}

// A directory that may be searched but not read: its entries cannot be
// listed, but a name's case spellings can still be looked up one by one,
// so notes.txt is found there, and in place its backup name is looked at
// again the same way.
TEST(Permissions, SearchOnlyDirectory)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << superuser_skips;
    scratch s;
    make_dir(s.at("BOX"));
    write_file(s.at("BOX/notes.txt"), source);
    write_file(s.at("BOX/notes.bak"), "old\r\n");
    ASSERT_EQ(::chmod(s.at("BOX").c_str(), 0300), 0);
    const run_result copied = run(s, kaldor, {"BOX\\NOTES.TXT", "OUT.TXT"});
    const run_result in_place = run(s, kaldor, {"BOX\\NOTES.TXT"});
    ASSERT_EQ(::chmod(s.at("BOX").c_str(), 0755), 0);
    EXPECT_TRUE(exited(copied, 0));
    EXPECT_EQ(copied.out, shown);
    EXPECT_TRUE(exited(in_place, 0));
    EXPECT_EQ(in_place.out, shown);
    EXPECT_EQ(snapshot(s.work), (tree{{"BOX/", ""},
                                      {"BOX/notes.txt", converted},
                                      {"BOX/notes.bak", source},
                                      {"OUT.TXT", converted}}));
}

}  // namespace
