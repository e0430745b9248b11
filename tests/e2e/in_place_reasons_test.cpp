// The host's own reasons, met for real rather than made by the fault
// library: an in-place run on a read-only file system, in a directory the
// user may not write, and beside a stale NAME.$$$ the user may not open. The
// line on standard error gives the reason of the call that failed; a lock is
// named only where one is held.

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sample.hpp"
#include "support.hpp"

namespace {

using namespace support;
using namespace sample;

// The user nobody, to run the programs as through setpriv; only root can.
struct other_user {
    std::string why_not;  // empty when usable
    uid_t uid = 0;
    gid_t gid = 0;
    std::string setpriv;
};

other_user nobody_user()
{
    other_user u;
    const passwd* pw = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
    for (const char* path : {"/usr/bin/setpriv", "/bin/setpriv"})
        if (::access(path, X_OK) == 0)
            u.setpriv = path;
    if (::geteuid() != 0)
        u.why_not = "needs root to make files of another user and to run as that user";
    else if (pw == nullptr)
        u.why_not = "there is no user nobody";
    else if (u.setpriv.empty())
        u.why_not = "setpriv is missing";
    else {
        u.uid = pw->pw_uid;
        u.gid = pw->pw_gid;
    }
    return u;
}

// The program run as u in dir: a copy of it beside the work directory, which
// u can reach, started through setpriv.
run_result run_as(const other_user& u, const scratch& s, const program& p,
                  const std::vector<std::string>& args, const std::string& dir)
{
    const std::string copy = s.root + "/" + p.name;
    write_file(copy, read_file(path_of(p)), 0755);
    ::chmod(s.root.c_str(), 0755);
    ::chmod(s.work.c_str(), 0755);
    program via{p.name, u.setpriv.c_str(), p.module, p.full_rules};
    run_setup how;
    how.args = {"--reuid=" + std::to_string(u.uid), "--regid=" + std::to_string(u.gid),
                "--clear-groups", "--", copy};
    how.args.insert(how.args.end(), args.begin(), args.end());
    how.cwd = dir;
    return run_with(s, via, how);
}

// A directory mounted read-only over another, unmounted again at the end.
struct read_only_mount {
    std::string at;
    std::string why_not;  // empty when mounted
    read_only_mount(const std::string& from, const std::string& to) : at(to)
    {
        if (::geteuid() != 0) {
            why_not = "a bind mount needs root";
            return;
        }
        if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            why_not = std::string("cannot bind-mount here: ") + std::strerror(errno);
            return;
        }
        if (::mount(nullptr, to.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            why_not = std::string("cannot make the bind mount read-only: ") + std::strerror(errno);
            ::umount2(to.c_str(), MNT_DETACH);
        }
    }
    ~read_only_mount()
    {
        if (why_not.empty())
            ::umount2(at.c_str(), MNT_DETACH);
    }
    read_only_mount(const read_only_mount&) = delete;
    read_only_mount& operator=(const read_only_mount&) = delete;
};

TEST(InPlaceReasons, ReadOnlyFileSystem)
{
    scratch s;
    make_dir(s.at("files"));
    make_dir(s.at("mounted"));
    write_file(s.at("files/NOTES.TXT"), source);
    const read_only_mount ro(s.at("files"), s.at("mounted"));
    if (!ro.why_not.empty())
        GTEST_SKIP() << ro.why_not;
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        run_setup how;
        how.args = {"NOTES.TXT"};
        how.cwd = s.at("mounted");
        const run_result r = run_with(s, p, how);
        EXPECT_TRUE(exit_status(r.end, 1));
        EXPECT_EQ(r.out, std::string(banner) + report("Permission denied", p, "0005:0002"));
        EXPECT_EQ(r.err, error_line(p, "'NOTES.$$$': cannot create: Read-only file system"));
        EXPECT_EQ(snapshot(s.at("files")), (tree{{"NOTES.TXT", source}}));
    }
}

TEST(InPlaceReasons, DirectoryTheUserMayNotWrite)
{
    const other_user u = nobody_user();
    if (!u.why_not.empty())
        GTEST_SKIP() << u.why_not;
    scratch s;
    const std::string dir = s.at("closed");
    make_dir(dir);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    write_file(dir + "/NOTES.TXT", source, 0644);
    const run_result r = run_as(u, s, kaldor, {"NOTES.TXT"}, dir);
    EXPECT_TRUE(exit_status(r.end, 1));
    EXPECT_EQ(r.out, std::string(banner) + report("Path/File access error", kaldor, "0005:0002"));
    EXPECT_EQ(r.err, error_line(kaldor, "'NOTES.$$$': cannot create: Permission denied"));
    EXPECT_EQ(snapshot(dir), (tree{{"NOTES.TXT", source}}));
}

// A stale NAME.$$$ of mode 000 that another user left: it cannot be opened
// to test its lock, so it counts as live; the line says how to clear it.
TEST(InPlaceReasons, StaleTemporaryFileTheUserMayNotOpen)
{
    const other_user u = nobody_user();
    if (!u.why_not.empty())
        GTEST_SKIP() << u.why_not;
    scratch s;
    const std::string dir = s.at("open");
    make_dir(dir);
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    write_file(dir + "/NOTES.TXT", source, 0644);
    ASSERT_EQ(::chown((dir + "/NOTES.TXT").c_str(), u.uid, u.gid), 0);
    write_file(dir + "/NOTES.$$$", "stale\r\n", 0);
    const run_result r = run_as(u, s, kaldor, {"NOTES.TXT"}, dir);
    EXPECT_TRUE(exit_status(r.end, 1));
    EXPECT_EQ(r.out, std::string(banner) + report("Permission denied", kaldor, "0005:0002"));
    const std::string stale = quoted_name(dir + "/NOTES.$$$");
    EXPECT_EQ(r.err, error_line(kaldor, "'NOTES.$$$': cannot create: " + stale +
                                            " cannot be opened to test its lock, so another run "
                                            "may still be using it; if none is, remove it: rm -f " +
                                            stale));
    EXPECT_EQ(snapshot(dir), (tree{{"NOTES.TXT", source}, {"NOTES.$$$", "stale\r\n"}}));
}

}  // namespace
