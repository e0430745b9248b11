// The in-place replacement's care for the data: permission bits, links
// and directories where its files go, an input that is its own backup.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>

#include <unistd.h>

#include "sample.hpp"
#include "support.hpp"

namespace {

using namespace support;
using namespace sample;

// A build without the access control list library cannot tell whether an
// ACL is there, so the converted file loses its group and other bits; the
// backup is the original itself and keeps them.
TEST(InPlace, KeepsThePermissionBits)
{
    for (const unsigned mode : {0640u, 0604u, 0755u, 0600u, 0444u}) {
        SCOPED_TRACE(mode);
        scratch s;
        write_file(s.at("NOTES.TXT"), source, mode);
        const run_result r = run(s, kaldor, {"NOTES.TXT"});
        EXPECT_TRUE(exited(r, 0));
        EXPECT_EQ(snapshot(s.work), (tree{{"NOTES.TXT", converted}, {"NOTES.BAK", source}}));
        EXPECT_EQ(state_of(s.at("NOTES.TXT")).mode, KALDOR_TESTS_ACL_COPY ? mode : mode & 0700u);
        EXPECT_EQ(state_of(s.at("NOTES.BAK")).mode, mode);
    }
}

// A symbolic link standing where the temporary file goes is a stale
// temporary file like any other: it is removed, never followed, and the
// file it names keeps its bytes.
TEST(InPlace, TemporaryNameIsASymbolicLink)
{
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling" : "to a file");
        scratch s;
        write_file(s.at("NOTES.TXT"), source);
        tree after{{"NOTES.TXT", converted}, {"NOTES.BAK", source}};
        if (!dangling) {
            write_file(s.at("TARGET.TXT"), "precious\r\n");
            after["TARGET.TXT"] = "precious\r\n";
        }
        make_symlink("TARGET.TXT", s.at("NOTES.$$$"));
        const run_result r = run(s, kaldor, {"NOTES.TXT"});
        EXPECT_TRUE(exited(r, 0));
        EXPECT_EQ(r.out, shown);
        EXPECT_EQ(snapshot(s.work), after);
    }
}

// Where the backup name cannot be freed, the backup step finds it taken:
// the run ends as a failed rename (exit 1, the line on standard error, which
// names the cause and what resolves it), the input is untouched and the
// converted text stays in the temporary file. The causes are looked for in
// this order.
struct taken_backup {
    const char* name;  // of the test
    void (*setup)(const scratch& s);
    const char* arg;    // the input as the command line names it
    const char* input;  // its host name
    tree after;
    // The cause after the failed-rename line; {bak} and {in} stand for the
    // quoted host paths of the backup and the input.
    const char* cause;
    bool needs_root = false;
};

void PrintTo(const taken_backup& c, std::ostream* os) { *os << c.name; }

constexpr uid_t nobody_uid = 65534;

const taken_backup taken_backups[] = {
    // An input with the extension BAK is its own backup: it is not deleted,
    // and removing that name would remove the text itself.
    {"InputIsItsOwnBackup",
     [](const scratch& s) { write_file(s.at("NOTES.BAK"), source); }, "notes.bak", "NOTES.BAK",
     tree{{"NOTES.BAK", source}, {"NOTES.$$$", converted}},
     "{bak} is the input file itself, so the backup cannot take that name; convert it to a file "
     "of another name instead"},
    // An old backup that is another name of the input (a hard link, left by
    // a run killed between its link and its rename) is the input file
    // itself, so it is not deleted; that name may go.
    {"OldBackupLinkedToTheInput",
     [](const scratch& s) {
         write_file(s.at("NOTES.TXT"), source);
         make_hard_link(s.at("NOTES.TXT"), s.at("NOTES.BAK"));
     },
     "NOTES.TXT", "NOTES.TXT",
     tree{{"NOTES.TXT", source}, {"NOTES.BAK", source}, {"NOTES.$$$", converted}},
     "{bak} is another name of {in}; remove that name and run again: rm {bak}"},
    // So is a symbolic link to the input.
    {"OldBackupIsASymbolicLinkToTheInput",
     [](const scratch& s) {
         write_file(s.at("NOTES.TXT"), source);
         make_symlink("NOTES.TXT", s.at("NOTES.BAK"));
     },
     "NOTES.TXT", "NOTES.TXT",
     tree{{"NOTES.TXT", source}, {"NOTES.BAK@", "NOTES.TXT"}, {"NOTES.$$$", converted}},
     "{bak} is another name of {in}; remove that name and run again: rm {bak}"},
    // A read-only old backup cannot be deleted: the user's own may be made
    // writable...
    {"ReadOnlyOldBackup",
     [](const scratch& s) {
         write_file(s.at("NOTES.TXT"), source);
         write_file(s.at("NOTES.BAK"), "old backup", 0444);
     },
     "NOTES.TXT", "NOTES.TXT",
     tree{{"NOTES.TXT", source}, {"NOTES.BAK", "old backup"}, {"NOTES.$$$", converted}},
     "{bak} is read-only, so it was not deleted; make it writable and run again: chmod u+w {bak}"},
    // ... and another user's may be removed.
    {"ReadOnlyOldBackupOfAnotherUser",
     [](const scratch& s) {
         write_file(s.at("NOTES.TXT"), source);
         write_file(s.at("NOTES.BAK"), "old backup", 0444);
         if (::chown(s.at("NOTES.BAK").c_str(), nobody_uid, nobody_uid) != 0)
             ADD_FAILURE() << "chown: " << std::strerror(errno);
     },
     "NOTES.TXT", "NOTES.TXT",
     tree{{"NOTES.TXT", source}, {"NOTES.BAK", "old backup"}, {"NOTES.$$$", converted}},
     "{bak} is read-only and another user's, so it was not deleted; remove it and run again: "
     "rm -f {bak}",
     true},
    // Nor can a directory.
    {"OldBackupIsADirectory",
     [](const scratch& s) {
         write_file(s.at("NOTES.TXT"), source);
         make_dir(s.at("NOTES.BAK"));
     },
     "NOTES.TXT", "NOTES.TXT", tree{{"NOTES.TXT", source}, {"NOTES.BAK/", ""}, {"NOTES.$$$", converted}},
     "{bak} is a directory, which is never deleted as a backup"},
};

std::string with_names(std::string text, const scratch& s, const char* input)
{
    const std::pair<std::string, std::string> names[] = {{"{bak}", quoted_name(s.at("NOTES.BAK"))},
                                                         {"{in}", quoted_name(s.at(input))}};
    for (const auto& [key, value] : names)
        for (std::size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), value);
    return text;
}

class TakenBackup : public ::testing::TestWithParam<taken_backup> {};

TEST_P(TakenBackup, FailsTheBackupStepAndKeepsBothTexts)
{
    const taken_backup& c = GetParam();
    if (c.needs_root && ::geteuid() != 0)
        GTEST_SKIP() << "making a file of another user needs root";
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        scratch s;
        c.setup(s);
        age(s.at(c.input));
        const file_state input = state_of(s.at(c.input));
        const run_result r = run(s, p, {c.arg});
        EXPECT_TRUE(exit_status(r.end, 1));
        EXPECT_EQ(r.err, backup_failed_line(p, s.at(c.input), s.at("NOTES.BAK"),
                                            s.at("NOTES.$$$"), EEXIST,
                                            with_names(c.cause, s, c.input)));
        EXPECT_EQ(r.out, shown);
        EXPECT_EQ(snapshot(s.work), c.after);
        EXPECT_EQ(state_of(s.at(c.input)), input);
    }
}

INSTANTIATE_TEST_SUITE_P(InPlace, TakenBackup, ::testing::ValuesIn(taken_backups),
                         [](const ::testing::TestParamInfo<taken_backup>& info) {
                             return std::string(info.param.name);
                         });

// The old backup is a symbolic link: the link goes, the file it names stays.
TEST(InPlace, OldBackupIsASymbolicLink)
{
    scratch s;
    write_file(s.at("NOTES.TXT"), source);
    write_file(s.at("KEEP.TXT"), "keep\r\n");
    make_symlink("KEEP.TXT", s.at("NOTES.BAK"));
    const run_result r = run(s, kaldor, {"NOTES.TXT"});
    EXPECT_TRUE(exited(r, 0));
    EXPECT_EQ(r.out, shown);
    EXPECT_EQ(snapshot(s.work),
              (tree{{"NOTES.TXT", converted}, {"NOTES.BAK", source}, {"KEEP.TXT", "keep\r\n"}}));
}

// A stale temporary file that shares its data with another file is not
// written through: the other file keeps its bytes.
TEST(InPlace, StaleTemporaryLinkedElsewhere)
{
    scratch s;
    write_file(s.at("IN.TXT"), source);
    write_file(s.at("OTHER.TXT"), "precious\r\n");
    make_hard_link(s.at("OTHER.TXT"), s.at("IN.$$$"));
    const run_result r = run(s, kaldor, {"IN.TXT"});
    EXPECT_TRUE(exited(r, 0));
    EXPECT_EQ(r.out, shown);
    EXPECT_EQ(snapshot(s.work),
              (tree{{"IN.TXT", converted}, {"IN.BAK", source}, {"OTHER.TXT", "precious\r\n"}}));
}

}  // namespace
