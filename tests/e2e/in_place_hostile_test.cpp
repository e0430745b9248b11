// The in-place run in an unfriendly directory: symbolic links to the backup,
// stale temporary files of every kind, other owners, protected hard links and
// names that hold control bytes (a second run on the same file:
// in_place_two_runs_test.cpp). In every case no byte of the original may be
// lost.

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>

#include "sample.hpp"
#include "support.hpp"

namespace {

using namespace support;
using namespace sample;

::testing::AssertionResult failed_rename(const run_result& r)
{
    ::testing::AssertionResult status = exit_status(r.end, 1);
    if (!status)
        return status;
    if (r.err.find(": rename of ") == std::string::npos ||
        std::count(r.err.begin(), r.err.end(), '\n') != 1 || r.err.back() != '\n')
        return ::testing::AssertionFailure() << "not one failed-rename line: " << visible(r.err);
    return ::testing::AssertionSuccess();
}

// Another user to run the programs as, through setpriv; only root can.
struct other_user {
    bool usable = false;
    std::string why_not;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string setpriv;
};

other_user nobody_user()
{
    other_user u;
    if (::geteuid() != 0) {
        u.why_not = "needs root to make files of another user and to run as that user";
        return u;
    }
    const passwd* pw = ::getpwnam("nobody");
    if (pw == nullptr) {
        u.why_not = "there is no user nobody";
        return u;
    }
    for (const char* path : {"/usr/bin/setpriv", "/bin/setpriv"})
        if (::access(path, X_OK) == 0)
            u.setpriv = path;
    if (u.setpriv.empty()) {
        u.why_not = "setpriv is missing";
        return u;
    }
    u.uid = pw->pw_uid;
    u.gid = pw->pw_gid;
    u.usable = true;
    return u;
}

// Runs the program as user u: a copy of it in the scratch directory (which
// u can reach), started through setpriv.
run_result run_as(const other_user& u, const scratch& s, const program& p,
                  const std::vector<std::string>& args, const std::string& cwd)
{
    const std::string copy = s.root + "/" + p.name;
    write_file(copy, read_file(path_of(p)), 0755);
    ::chmod(s.root.c_str(), 0755);
    program via{p.name, u.setpriv.c_str(), p.module, p.full_rules};
    run_setup how;
    how.args = {"--reuid=" + std::to_string(u.uid), "--regid=" + std::to_string(u.gid),
                "--clear-groups", "--", copy};
    how.args.insert(how.args.end(), args.begin(), args.end());
    how.cwd = cwd;
    return run_with(s, via, how);
}

// ---------------------------------------------------------------- links

// The input is a symbolic link to its own backup name: the old backup is
// the input file itself, so it is never deleted, and the backup step finds
// the name taken.
TEST(InPlaceHostile, InputIsASymbolicLinkToItsBackup)
{
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        scratch s;
        write_file(s.at("NOTES.BAK"), source);
        make_symlink("NOTES.BAK", s.at("notes.txt"));
        const run_result r = run(s, p, {"notes.txt"});
        EXPECT_TRUE(failed_rename(r));
        EXPECT_EQ(r.out, shown);
        EXPECT_EQ(snapshot(s.work), (tree{{"notes.txt@", "NOTES.BAK"},
                                          {"NOTES.BAK", source},
                                          {"NOTES.$$$", converted}}));
    }
}

// ---------------------------------------------------------------- stale temporary files

// A directory "shared" in the scratch that everyone may write, sticky as
// /tmp is, reachable by another user.
std::string sticky_directory(const scratch& s)
{
    const std::string dir = s.at("shared");
    make_dir(dir);
    ::chmod(s.work.c_str(), 0755);
    EXPECT_EQ(::chmod(dir.c_str(), 01777), 0);
    return dir;
}

// A stale NOTES.$$$ of any kind is removed first and never opened: a FIFO
// (which would block an open), a device node (which would become the input),
// a file of another user in a sticky directory.
TEST(InPlaceHostile, StaleTemporaryFileOfAnyKind)
{
    const struct {
        const char* title;
        bool needs_root;
        int (*make)(const std::string& path);
    } cases[] = {
        {"a FIFO", false, [](const std::string& path) { return ::mkfifo(path.c_str(), 0666); }},
        {"a character device", true,
         [](const std::string& path) { return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)); }},
        {"a directory's symbolic link", false,
         [](const std::string& path) { return ::symlink(".", path.c_str()); }},
    };
    for (const program& p : both_programs) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(p.name) + ": " + c.title);
            if (c.needs_root && ::geteuid() != 0) {
                std::printf("skipped %s: making a device node needs root\n", c.title);
                continue;
            }
            scratch s;
            write_file(s.at("NOTES.TXT"), source, 0640);
            ASSERT_EQ(c.make(s.at("NOTES.$$$")), 0);
            run_setup how;
            how.args = {"NOTES.TXT"};
            how.timeout_ms = 10000;
            const run_result r = run_with(s, p, how);
            EXPECT_FALSE(r.end.timed_out) << "the run hung on the stale file";
            EXPECT_TRUE(exited(r, 0));
            EXPECT_EQ(r.out, shown);
            EXPECT_EQ(snapshot(s.work), (tree{{"NOTES.TXT", converted}, {"NOTES.BAK", source}}));
            // Without the access control list library no ACL can be
            // ruled out: the group and other bits go.
            EXPECT_EQ(owner_of(s.at("NOTES.TXT")).mode, KALDOR_TESTS_ACL_COPY ? 0640u : 0600u);
        }
    }
}

// An empty world-writable NOTES.$$$ made by another user in a sticky
// directory: root removes it, and the converted file is the input owner's,
// never that user's.
TEST(InPlaceHostile, StaleTemporaryFileOfAnotherUser)
{
    const other_user u = nobody_user();
    if (!u.usable)
        GTEST_SKIP() << u.why_not;
    scratch s;
    const std::string dir = sticky_directory(s);
    write_file(dir + "/NOTES.TXT", source, 0600);
    write_file(dir + "/NOTES.$$$", "", 0666);
    ASSERT_EQ(::chown((dir + "/NOTES.$$$").c_str(), u.uid, u.gid), 0);
    const owner input = owner_of(dir + "/NOTES.TXT");
    const run_result r = run(s, kaldor, {"shared\\NOTES.TXT"});
    EXPECT_TRUE(exited(r, 0));
    EXPECT_EQ(snapshot(dir), (tree{{"NOTES.TXT", converted}, {"NOTES.BAK", source}}));
    EXPECT_EQ(owner_of(dir + "/NOTES.TXT"), input);
}

// The same as that other user: the stale file is not theirs to remove in
// the sticky directory, so the open of the output fails and nothing else
// changes.
TEST(InPlaceHostile, StaleTemporaryFileThatCannotBeRemoved)
{
    const other_user u = nobody_user();
    if (!u.usable)
        GTEST_SKIP() << u.why_not;
    scratch s;
    const std::string dir = sticky_directory(s);
    write_file(dir + "/NOTES.TXT", source, 0644);
    ASSERT_EQ(::chown((dir + "/NOTES.TXT").c_str(), u.uid, u.gid), 0);
    write_file(dir + "/NOTES.$$$", "", 0666);  // root's
    const tree before = snapshot(dir);
    const run_result r = run_as(u, s, kaldor, {"NOTES.TXT"}, dir);
    EXPECT_TRUE(exited(r, 1)) << visible(r.out) << visible(r.err);
    EXPECT_EQ(r.out, std::string(banner) + report("Path/File access error", kaldor, "0005:0002"));
    EXPECT_EQ(snapshot(dir), before);
}

// ---------------------------------------------------------------- owners

// Root converting another user's file: owner, group and every permission
// bit (set-user-ID and set-group-ID too) stay; in a build without the access
// control list library the converted file loses the group and other bits
// and with them set-group-ID (the backup is the original itself).
TEST(InPlaceHostile, OwnerAndGroupAreKept)
{
    const other_user u = nobody_user();
    if (!u.usable)
        GTEST_SKIP() << u.why_not;
    for (const mode_t mode : {0644u, 06755u, 0600u}) {
        SCOPED_TRACE(mode);
        scratch s;
        write_file(s.at("NOTES.TXT"), source);
        ASSERT_EQ(::chown(s.at("NOTES.TXT").c_str(), u.uid, u.gid), 0);
        ASSERT_EQ(::chmod(s.at("NOTES.TXT").c_str(), mode), 0);
        const run_result r = run(s, kaldor, {"NOTES.TXT"});
        EXPECT_TRUE(exited(r, 0));
        EXPECT_EQ(snapshot(s.work), (tree{{"NOTES.TXT", converted}, {"NOTES.BAK", source}}));
        const mode_t kept = KALDOR_TESTS_ACL_COPY ? mode : mode & ~mode_t{S_ISGID | 077};
        EXPECT_EQ(owner_of(s.at("NOTES.TXT")), (owner{u.uid, u.gid, kept}));
        EXPECT_EQ(owner_of(s.at("NOTES.BAK")), (owner{u.uid, u.gid, mode}));
    }
}

// Protected hard links: another user may write root's file in an open
// directory but not link it, so the temporary file takes the backup name and
// is exchanged with the input. The converted file cannot be given to root:
// it is that user's, without the set-user-ID and set-group-ID bits, and
// since its group is not the input's, without group or other bits. A host
// without the exchange makes the backup a copy instead, which is that user's
// file too, with the same bits; the original goes when the converted file
// takes its name.
TEST(InPlaceHostile, ProtectedHardLinksUseTheExchange)
{
    const other_user u = nobody_user();
    if (!u.usable)
        GTEST_SKIP() << u.why_not;
    std::ifstream setting("/proc/sys/fs/protected_hardlinks");
    int protected_links = 0;
    if (!(setting >> protected_links) || protected_links != 1)
        GTEST_SKIP() << "fs.protected_hardlinks is not 1 on this kernel";
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        scratch s;
        const std::string dir = s.at("open");
        make_dir(dir);
        ::chmod(s.work.c_str(), 0755);
        ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
        write_file(dir + "/NOTES.TXT", source);
        ASSERT_EQ(::chmod((dir + "/NOTES.TXT").c_str(), 06666), 0);
        const run_result r = run_as(u, s, p, {"NOTES.TXT"}, dir);
        EXPECT_TRUE(exited(r, 0)) << visible(r.out) << visible(r.err);
        EXPECT_EQ(r.out, shown);
        EXPECT_EQ(snapshot(dir), (tree{{"NOTES.TXT", converted}, {"NOTES.BAK", source}}));
        EXPECT_EQ(owner_of(dir + "/NOTES.BAK"),
                  (KALDOR_TESTS_EXCHANGE ? owner{0, 0, 06666} : owner{u.uid, u.gid, 0600}));
        EXPECT_EQ(owner_of(dir + "/NOTES.TXT"), (owner{u.uid, u.gid, 0600}));
    }
}

// ---------------------------------------------------------------- messages

// The failed-rename line shows a path's control bytes as escapes, so a
// directory name can never send a sequence to the terminal.
TEST(InPlaceHostile, ControlBytesInPathsAreEscapedOnStandardError)
{
    scratch s;
    const std::string odd = "esc\x1b[31mred\x7f";
    make_dir(s.at(odd));
    write_file(s.at(odd + "/NOTES.TXT"), source);
    write_file(s.at(odd + "/NOTES.BAK"), "older\r\n", 0444);  // read-only: not replaced
    run_setup how;
    how.args = {"NOTES.TXT"};
    how.cwd = s.at(odd);
    const run_result r = run_with(s, kaldor, how);
    EXPECT_TRUE(failed_rename(r));
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << visible(r.err);
    EXPECT_EQ(r.err.find('\x7f'), std::string::npos) << visible(r.err);
    EXPECT_NE(r.err.find("esc\\033[31mred\\177/NOTES.TXT"), std::string::npos) << visible(r.err);
}

}  // namespace
