// find_entries on real directories: the read of every entry and the probe of
// each case spelling give the same answers, and both follow the rule (the
// exact upper-case spelling, else the first in byte order of the entries
// whose a-z upper-casing is the component); and the way each directory is
// searched, as this build chooses it (KALDOR_TESTS_NAME_LOOKUP: 0 by the
// directory's size, 1 always read, 2 always probed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/directory_search.hpp"

namespace {

using runtime::directory_search;
using runtime::find_entries;

struct DirectorySearch : ::testing::Test {
    std::string dir;

    void SetUp() override
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kaldor-search-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        dir = pattern;
    }
    void TearDown() override
    {
        clear();
        ::rmdir(dir.c_str());
    }

    void clear()
    {
        DIR* d = ::opendir(dir.c_str());
        if (d == nullptr)
            return;
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                ::unlinkat(dirfd(d), e->d_name, 0);
        ::closedir(d);
    }

    // An empty file, or a symbolic link that leads nowhere (an entry all the same).
    void add(const std::string& name, bool as_link = false)
    {
        const std::string path = dir + "/" + name;
        if (as_link) {
            ASSERT_EQ(::symlink("nowhere", path.c_str()), 0) << name;
            return;
        }
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << name << ": " << std::strerror(errno);
        ::close(fd);
    }

    std::vector<std::string> search(const std::vector<std::string>& components, directory_search& how)
    {
        std::vector<const std::string*> asked;
        for (const std::string& c : components)
            asked.push_back(&c);
        std::vector<std::string> found;
        EXPECT_EQ(find_entries(dir, asked, found, how), runtime::error::none);
        return found;
    }
};

// Every case spelling of an upper-case component, in no particular order.
std::vector<std::string> spellings(const std::string& component)
{
    std::vector<std::string> all{component};
    for (std::size_t i = 0; i < component.size(); ++i) {
        if (component[i] < 'A' || component[i] > 'Z')
            continue;
        const std::size_t n = all.size();
        for (std::size_t k = 0; k < n; ++k) {
            std::string s = all[k];
            s[i] = static_cast<char>(s[i] - 'A' + 'a');
            all.push_back(s);
        }
    }
    return all;
}

// The rule, from the entries there.
std::string expected(const std::string& component, const std::vector<std::string>& present)
{
    if (std::find(present.begin(), present.end(), component) != present.end())
        return component;
    std::string best;
    for (const std::string& e : present) {
        std::string folded = e;
        for (char& c : folded)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        if (folded == component && (best.empty() || e < best))
            best = e;
    }
    return best;
}

// Random sets of spellings of two components (16 and 4 of them) among
// entries that only look like them, each searched both ways, three
// components at once as an in-place run asks.
TEST_F(DirectorySearch, ReadAndProbeAgreeWithTheRule)
{
    const std::vector<std::string> components = {"AB.CD", "Q.Z", "12-3"};
    std::vector<std::string> candidates;
    for (const std::string& c : components)
        for (const std::string& s : spellings(c))
            candidates.push_back(s);
    const std::vector<std::string> look_alike = {"AB.CDE", "AB.C", "XB.CD", "ab.cd~", "Q.Z.", "q_z"};
    std::mt19937 random(20270104);
    for (int round = 0; round < 300; ++round) {
        clear();
        // The first rounds hold one or two spellings; the later ones any number.
        std::vector<std::string> present;
        for (const std::string& s : candidates) {
            const unsigned in_of = round < 100 ? 12 : 3;
            if (random() % in_of == 0)
                present.push_back(s);
        }
        for (const std::string& s : present)
            add(s, random() % 5 == 0);
        for (const std::string& s : look_alike)
            add(s);
        SCOPED_TRACE("round " + std::to_string(round));
        directory_search read = directory_search::read, probe = directory_search::probe;
        const std::vector<std::string> by_read = search(components, read);
        const std::vector<std::string> by_probe = search(components, probe);
        for (std::size_t k = 0; k < components.size(); ++k) {
            EXPECT_EQ(by_read[k], expected(components[k], present)) << components[k];
            EXPECT_EQ(by_probe[k], by_read[k]) << components[k];
        }
        EXPECT_EQ(read, directory_search::read);
        EXPECT_EQ(probe, directory_search::probe);
    }
}

// A small directory is read and a large one probed; a way already taken is
// kept, so that the second look at a directory is made as the first was.
TEST_F(DirectorySearch, TheWayFollowsTheDirectorysSize)
{
    add("notes.bak");
    directory_search small = directory_search::undecided;
    EXPECT_EQ(search({"NOTES.BAK"}, small)[0], "notes.bak");
    for (int i = 0; i < 5000; ++i)
        add("padding" + std::to_string(10000 + i) + ".dat");
    struct stat st;
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // 256 spellings of NOTES.BAK, 128 bytes of directory each; or a
    // directory without a size, whose read stops after 8 entries each.
    ASSERT_TRUE(st.st_size >= 256 * 128 || st.st_size == 0) << st.st_size;
    directory_search large = directory_search::undecided;
    EXPECT_EQ(search({"NOTES.BAK"}, large)[0], "notes.bak");
    directory_search kept_read = directory_search::read, kept_probe = directory_search::probe;
    EXPECT_EQ(search({"NOTES.BAK"}, kept_read)[0], "notes.bak");
    EXPECT_EQ(search({"NOTES.BAK"}, kept_probe)[0], "notes.bak");
    EXPECT_EQ(kept_read, directory_search::read);
    EXPECT_EQ(kept_probe, directory_search::probe);
#if KALDOR_TESTS_NAME_LOOKUP == 0
    EXPECT_EQ(small, directory_search::read);
    EXPECT_EQ(large, directory_search::probe);
#else
    const directory_search forced =
        KALDOR_TESTS_NAME_LOOKUP == 1 ? directory_search::read : directory_search::probe;
    EXPECT_EQ(small, forced);
    EXPECT_EQ(large, forced);
#endif
}

// A directory whose size says nothing (/proc has none, and more than a few
// entries on any Linux): its read stops after a few entries for each
// spelling, and the probe decides.
TEST_F(DirectorySearch, ALongReadOfADirectoryWithoutASizeIsProbed)
{
    const std::string proc = "/proc";
    struct stat st;
    if (::stat(proc.c_str(), &st) != 0 || st.st_size != 0)
        GTEST_SKIP() << "no /proc without a size here to stand for such a directory";
    std::vector<std::string> found;
    const std::string component = "A";  // 2 spellings: the read stops after 16 entries
    directory_search how = directory_search::undecided;
    EXPECT_EQ(find_entries(proc, {&component}, found, how), runtime::error::none);
    EXPECT_EQ(found[0], "");
    EXPECT_EQ(how, KALDOR_TESTS_NAME_LOOKUP == 1 ? directory_search::read : directory_search::probe);
}

}  // namespace
