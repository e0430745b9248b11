// The rules of names among thousands of other files, where the programs
// look a name's case spellings up one by one instead of reading the whole
// directory: the same answers as in a small directory, the second look for
// another spelling of the backup name included.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>

#include "sample.hpp"
#include "support.hpp"

namespace {

using namespace support;
using namespace sample;

// Enough other files that the directory is large beside the 544 spellings
// of an in-place run on notes.txt (NOTES.TXT 256, NOTES.$$$ 32, NOTES.BAK
// 256) at 128 bytes of directory each, or, where a directory has no size,
// more than the 8 entries for each spelling that a read takes before the
// probe is taken instead.
constexpr int padding_files = 5000;

tree padded(tree t)
{
    for (int i = 0; i < padding_files; ++i)
        t["padding" + std::to_string(10000 + i) + ".dat"] = "";
    return t;
}

TEST(LargeDirectory, IsLargeEnoughToBeProbed)
{
    scratch s;
    populate(s.work, padded({}));
    struct stat st;
    ASSERT_EQ(::stat(s.work.c_str(), &st), 0);
    EXPECT_TRUE(st.st_size >= 544 * 128 || (st.st_size == 0 && padding_files > 544 * 8))
        << "a directory of " << padding_files << " files has the size " << st.st_size;
}

TEST(LargeDirectory, LookupIgnoresCase)
{
    expect_cases({kaldor}, {
        {.title = "a lower-case host file",
         .args = {"notes.txt", "OUT.DOC"},
         .before = padded({{"notes.txt", source}}),
         .out = converted,
         .after = padded({{"notes.txt", source}, {"OUT.DOC", converted}})},
        {.title = "the upper-case spelling wins",
         .args = {"notes.txt", "OUT"},
         .before = padded({{"NOTES.TXT", "upper\r\n"}, {"Notes.txt", "mixed\r\n"}, {"notes.txt", "lower\r\n"}}),
         .out = "upper\r\n",
         .after = padded({{"NOTES.TXT", "upper\r\n"}, {"Notes.txt", "mixed\r\n"},
                          {"notes.txt", "lower\r\n"}, {"OUT", "upper\r\n"}})},
        {.title = "else the first in byte order",
         .args = {"notes.txt", "OUT"},
         .before = padded({{"notes.txt", "lower\r\n"}, {"nOTES.TXT", "odd\r\n"}, {"Notes.txt", "mixed\r\n"}}),
         .out = "mixed\r\n",
         .after = padded({{"notes.txt", "lower\r\n"}, {"nOTES.TXT", "odd\r\n"},
                          {"Notes.txt", "mixed\r\n"}, {"OUT", "mixed\r\n"}})},
        {.title = "a lower-case host directory on the way",
         .args = {"DOCS\\IN.TXT", "OUT"},
         .before = padded({{"docs/", ""}, {"docs/In.txt", source}}),
         .out = converted,
         .after = padded({{"docs/", ""}, {"docs/In.txt", source}, {"OUT", converted}})},
        {.title = "an existing lower-case output keeps its spelling",
         .args = {"IN.TXT", "out.doc"},
         .before = padded({{"IN.TXT", source}, {"out.doc", "old"}}),
         .out = converted,
         .after = padded({{"IN.TXT", source}, {"out.doc", converted}})},
    });
}

TEST(LargeDirectory, InPlaceOnALowerCaseHostFile)
{
    expect_cases({kaldor}, {
        {.title = "new files get upper-case names",
         .args = {"notes.txt"},
         .before = padded({{"notes.txt", source}}),
         .out = converted,
         .after = padded({{"notes.txt", converted}, {"NOTES.BAK", source}})},
        {.title = "an old lower-case backup is replaced under its spelling",
         .args = {"notes.txt"},
         .before = padded({{"notes.txt", source}, {"notes.bak", "old"}}),
         .out = converted,
         .after = padded({{"notes.txt", converted}, {"notes.bak", source}})},
        {.title = "a stale lower-case temporary file is used and gone",
         .args = {"notes.txt"},
         .before = padded({{"notes.txt", source}, {"notes.$$$", "stale"}}),
         .out = converted,
         .after = padded({{"notes.txt", converted}, {"NOTES.BAK", source}})},
    });
}

// The second look, after the old backup NOTES.BAK is deleted, finds
// notes.bak: the backup name is taken.
TEST(LargeDirectory, BackupNameTakenByAnotherSpelling)
{
    scratch s;
    populate(s.work, padded({{"notes.txt", source}, {"NOTES.BAK", "old\r\n"}, {"notes.bak", "mine\r\n"}}));
    run_setup how;
    how.args = {"notes.txt"};
    const run_result r = run_with(s, kaldor, how);
    EXPECT_TRUE(exit_status(r.end, 1));
    EXPECT_EQ(r.out, shown);
    EXPECT_EQ(r.err, backup_failed_line(kaldor, s.at("notes.txt"), s.at("NOTES.BAK"),
                                        s.at("NOTES.$$$"), EEXIST,
                                        quoted_name(s.at("notes.bak")) +
                                            " is there too, and on DOS it is the same name as " +
                                            quoted_name(s.at("NOTES.BAK")) +
                                            "; rename or remove it and run again"));
    EXPECT_EQ(snapshot(s.work),
              padded({{"notes.txt", source}, {"notes.bak", "mine\r\n"}, {"NOTES.$$$", converted}}));
}

}  // namespace
