// Access never widens: after a run, every principal has at most the access
// the original gave it, checked by opening the file as that principal (a
// child that takes its user and groups), not by the mode bits alone. In
// place the ACL and extended attributes are kept where this build can
// (KALDOR_TESTS_ACL_COPY, KALDOR_TESTS_XATTR_COPY); where it cannot, the
// group and other bits are cleared. A new output ignores the input's wider
// rights, a read-only output is refused even for root, and in a sticky
// directory a name planted by another user is never followed or written.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>

#include "sample.hpp"
#include "support.hpp"

namespace {

using namespace support;
using namespace sample;

// Who is asked, by raw ids: no entry in the user database is needed.
struct principal {
    const char* name;
    uid_t uid;
    gid_t gid;  // its only group
};
constexpr uid_t nobody_uid = 65534;
constexpr gid_t nogroup_gid = 65534;
constexpr gid_t users_gid = 100;
const principal daemon_user{"daemon", 1, 1};
const principal users_member{"a member of users", 4242, users_gid};
const principal nobody{"nobody", nobody_uid, nogroup_gid};
const principal nogroup_member{"a member of nogroup", 4243, nogroup_gid};
const principal everyone[] = {daemon_user, users_member, nobody, nogroup_member};

const char* needs_root = "needs root to make files of other users and to open them as those users";

// True when p can open path for reading: a child takes p's user and group
// and tries.
bool can_read(const principal& p, const std::string& path)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(1, &p.gid) != 0 || ::setgid(p.gid) != 0 || ::setuid(p.uid) != 0)
            ::_exit(2);
        ::_exit(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) >= 0 ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 2) {
        ADD_FAILURE() << "could not open " << path << " as " << p.name;
        return false;
    }
    return WEXITSTATUS(status) == 0;
}

// Who of everyone can read path, as a word per principal.
std::string readers_of(const std::string& path)
{
    std::string who;
    for (const principal& p : everyone)
        who += std::string(p.name) + (can_read(p, path) ? ": yes\n" : ": no\n");
    return who;
}

std::string readers(std::initializer_list<const principal*> allowed)
{
    std::string who;
    for (const principal& p : everyone) {
        bool yes = false;
        for (const principal* a : allowed)
            yes = yes || a->uid == p.uid;
        who += std::string(p.name) + (yes ? ": yes\n" : ": no\n");
    }
    return who;
}

// The output and status of a shell command.
int shell(const std::string& command, std::string* out = nullptr)
{
    FILE* f = ::popen((command + " 2>&1").c_str(), "r");
    if (f == nullptr)
        return -1;
    std::string text;
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    if (out != nullptr)
        *out = text;
    return ::pclose(f);
}

std::string acl_of(const std::string& path)
{
    std::string out;
    shell("getfacl --omit-header --absolute-names '" + path + "'", &out);
    return out;
}

// Sets an ACL with setfacl; false (with the reason) where the file system
// or the host cannot.
bool set_acl(const std::string& path, const std::string& entries, std::string& why_not)
{
    if (shell("command -v setfacl") != 0) {
        why_not = "setfacl is missing (Debian: acl)";
        return false;
    }
    if (shell("setfacl -m '" + entries + "' '" + path + "'", &why_not) != 0) {
        why_not = "the file system takes no ACL here: " + why_not;
        return false;
    }
    return true;
}

// A scratch directory that every principal may search.
void open_up(const scratch& s)
{
    ::chmod(s.root.c_str(), 0755);
    ::chmod(s.work.c_str(), 0755);
}

// ---------------------------------------------------------------- in place

// An input with an ACL or an extended attribute, converted in place by root.
struct in_place_case {
    const char* title;
    gid_t group;
    mode_t mode;
    const char* acl;         // setfacl entries, or nullptr
    const char* attribute;   // a user.* attribute set on it, or nullptr
    std::string readers_before;
};

// Gives the input at `in` the case's ACL and attribute. Returns why the
// file system here cannot take them (the test then skips), or "".
std::string give_access_of(const std::string& in, const in_place_case& c)
{
    std::string why_not;
    if (c.acl != nullptr && !set_acl(in, c.acl, why_not))
        return why_not;
    if (c.attribute != nullptr && ::setxattr(in.c_str(), c.attribute, "v1", 2, 0) != 0)
        return std::string("the file system takes no user attributes here: ") + std::strerror(errno);
    return "";
}

TEST(Access, InPlaceKeepsTheAclOrNarrows)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << needs_root;
    const in_place_case cases[] = {
        {"an ACL that denies the file's group", users_gid, 0640, "u:daemon:r,g::-,m::r", nullptr,
         readers({&daemon_user})},
        {"an ACL that denies a user", 0, 0644, "u:nobody:-", nullptr,
         readers({&daemon_user, &users_member, &nogroup_member})},
        {"a user attribute", users_gid, 0640, nullptr, "user.kaldor.origin", readers({&users_member})},
        // Without an ACL the bits stay as they are, in every build that can
        // tell that a file has none.
        {"a file everyone may read", 0, 0644, nullptr, nullptr,
         readers({&daemon_user, &users_member, &nobody, &nogroup_member})},
        {"a script", users_gid, 0755, nullptr, nullptr,
         readers({&daemon_user, &users_member, &nobody, &nogroup_member})},
    };
    for (const in_place_case& c : cases) {
        SCOPED_TRACE(c.title);
        scratch s;
        open_up(s);
        const std::string in = s.at("NOTES.TXT");
        write_file(in, source);
        ASSERT_EQ(::chown(in.c_str(), 0, c.group), 0);
        ASSERT_EQ(::chmod(in.c_str(), c.mode), 0);
        if (const std::string why_not = give_access_of(in, c); !why_not.empty())
            GTEST_SKIP() << why_not;
        ASSERT_EQ(readers_of(in), c.readers_before) << "the case does not deny what it should";
        const std::string acl_before = c.acl != nullptr ? acl_of(in) : "";

        const run_result r = run(s, kaldor, {"NOTES.TXT"});
        EXPECT_TRUE(exited(r, 0)) << visible(r.out) << visible(r.err);
        EXPECT_EQ(snapshot(s.work), (tree{{"NOTES.TXT", converted}, {"NOTES.BAK", source}}));
        EXPECT_EQ(readers_of(s.at("NOTES.BAK")), c.readers_before) << "the backup is the original";
        const bool acl_kept = c.acl == nullptr ? KALDOR_TESTS_ACL_LOOK : KALDOR_TESTS_ACL_COPY;
        if (acl_kept) {
            EXPECT_EQ(readers_of(in), c.readers_before);
            EXPECT_EQ(owner_of(in), (owner{0, c.group, c.mode}));
            if (c.acl != nullptr) {
                EXPECT_EQ(acl_of(in), acl_before);
            }
        } else {
            // Nothing known about the ACL: only the owner keeps access.
            EXPECT_EQ(readers_of(in), readers({}));
            EXPECT_EQ(owner_of(in), (owner{0, c.group, c.mode & 0700}));
        }
        if (c.attribute != nullptr) {
            char value[8] = {};
            const ssize_t n = ::getxattr(in.c_str(), c.attribute, value, sizeof value);
            if (KALDOR_TESTS_XATTR_COPY)
                EXPECT_EQ(std::string(value, n > 0 ? static_cast<std::size_t>(n) : 0), "v1");
            else
                EXPECT_LT(n, 0) << "an attribute copied by a build without the library";
        }
    }
}

// The directory's default ACL gives nobody rwx: a file made in place of an
// input without an ACL takes none from it, neither the converted file nor a
// backup made as a copy (links and the exchange refused), as `cp -a` does.
// Read as the owner (daemon), a member of the file's group, the named user
// and another user, and shown by getfacl.
TEST(Access, InPlaceTakesNoAclFromTheDirectory)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << needs_root;
    for (const bool copied_backup : {false, true}) {
        SCOPED_TRACE(copied_backup ? "the backup made as a copy" : "the backup as a link");
        scratch s;
        open_up(s);
        std::string why_not;
        if (shell("command -v setfacl") != 0)
            GTEST_SKIP() << "setfacl is missing (Debian: acl)";
        if (shell("setfacl -d -m u:nobody:rwx '" + s.work + "'", &why_not) != 0)
            GTEST_SKIP() << "the file system takes no default ACL here: " << why_not;
        const std::string in = s.at("NOTES.TXT");
        write_file(in, source);
        ASSERT_EQ(::chown(in.c_str(), daemon_user.uid, users_gid), 0);
        ASSERT_EQ(::chmod(in.c_str(), 0640), 0);
        ASSERT_EQ(shell("setfacl -b '" + in + "'"), 0) << "the input took the default ACL";
        const std::string readers_before = readers({&daemon_user, &users_member});
        ASSERT_EQ(readers_of(in), readers_before);

        run_setup how;
        how.args = {"NOTES.TXT"};
        if (copied_backup) {
            how.env = fault_env(s.work);
            how.env.emplace_back("FAULT_ALWAYS", "link:EPERM,exchange:ENOTSUP");
        }
        const run_result r = run_with(s, kaldor, how);
        EXPECT_TRUE(exited(r, 0)) << visible(r.out) << visible(r.err);
        EXPECT_EQ(snapshot(s.work), (tree{{"NOTES.TXT", converted}, {"NOTES.BAK", source}}));
        for (const char* name : {"NOTES.TXT", "NOTES.BAK"}) {
            SCOPED_TRACE(name);
            const std::string path = s.at(name);
            const bool made = copied_backup || std::string_view(name) == "NOTES.TXT";
            if (!made) {
                // The backup as a link is the input itself.
                EXPECT_EQ(readers_of(path), readers_before);
                EXPECT_EQ(owner_of(path), (owner{daemon_user.uid, users_gid, 0640}));
            } else if (KALDOR_TESTS_ACL_LOOK) {
                EXPECT_EQ(readers_of(path), readers_before);
                EXPECT_EQ(owner_of(path), (owner{daemon_user.uid, users_gid, 0640}));
                EXPECT_EQ(acl_of(path), "user::rw-\ngroup::r--\nother::---\n\n");
            } else {
                // Nothing known about ACLs: only the owner keeps access.
                EXPECT_EQ(readers_of(path), readers({&daemon_user}));
            }
        }
    }
}

// A library that cannot be loaded (a broken file of its name found first,
// through LD_LIBRARY_PATH) is handled as a build without it: an input with
// an ACL keeps no group or other bits, and one with only a user attribute
// keeps its bits, without the attribute.
TEST(Access, LibraryThatCannotBeLoadedIsLeftOut)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << needs_root;
    if (!KALDOR_TESTS_ACL_COPY || !KALDOR_TESTS_XATTR_COPY)
        GTEST_SKIP() << "this build loads neither libacl nor libattr: nothing to fail to load";
    scratch s;
    open_up(s);
    const std::string libraries = s.root + "/lib";
    make_dir(libraries);
    for (const char* name : {"libacl.so.1", "libattr.so.1"})
        write_file(libraries + "/" + name, "not a shared object\n");
    const in_place_case cases[] = {
        {"an ACL", users_gid, 0640, "u:daemon:r", nullptr, ""},
        {"a user attribute", users_gid, 0644, nullptr, "user.kaldor.origin", ""},
    };
    for (const in_place_case& c : cases) {
        SCOPED_TRACE(c.title);
        clear_dir(s.work);
        const std::string in = s.at("NOTES.TXT");
        write_file(in, source);
        ASSERT_EQ(::chown(in.c_str(), 0, c.group), 0);
        ASSERT_EQ(::chmod(in.c_str(), c.mode), 0);
        if (const std::string why_not = give_access_of(in, c); !why_not.empty())
            GTEST_SKIP() << why_not;
        run_setup how;
        how.args = {"NOTES.TXT"};
        how.env = {{"LD_LIBRARY_PATH", libraries}};
        const run_result r = run_with(s, kaldor, how);
        EXPECT_TRUE(exited(r, 0)) << visible(r.out) << visible(r.err);
        EXPECT_EQ(snapshot(s.work), (tree{{"NOTES.TXT", converted}, {"NOTES.BAK", source}}));
        const mode_t kept = c.acl != nullptr ? c.mode & 0700 : c.mode;
        EXPECT_EQ(owner_of(in), (owner{0, c.group, kept}));
        if (c.attribute != nullptr) {
            char value[8] = {};
            EXPECT_LT(::getxattr(in.c_str(), c.attribute, value, sizeof value), 0)
                << "the attribute was copied without libattr";
        }
    }
}

// Memory refused at each allocation in turn of an in-place run on an input
// with an ACL and an attribute (the libraries' own allocations among them):
// the run either keeps both or ends with "Out of memory" and leaves the
// input as it was; an ACL is never dropped for want of memory.
TEST(Access, MemoryRefusedKeepsTheAclOrEndsTheRun)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer takes over malloc, so the fault library cannot refuse it";
#else
    if (!KALDOR_TESTS_ACL_COPY || !KALDOR_TESTS_XATTR_COPY)
        GTEST_SKIP() << "this build copies no ACL or attributes";
    const auto prepare = [](const scratch& s, std::string& why_not) {
        write_file(s.at("NOTES.TXT"), source, 0640);
        return set_acl(s.at("NOTES.TXT"), "u:daemon:r", why_not) &&
               ::setxattr(s.at("NOTES.TXT").c_str(), "user.kaldor.origin", "v1", 2, 0) == 0;
    };
    long long total = 0;
    std::string acl_before;
    {
        scratch s;
        std::string why_not;
        if (!prepare(s, why_not))
            GTEST_SKIP() << "no ACL or user attribute here: " << why_not << std::strerror(errno);
        acl_before = acl_of(s.at("NOTES.TXT"));
        run_setup how;
        how.args = {"NOTES.TXT"};
        how.env = fault_env(s.work);
        how.env.push_back({"FAULT_COUNT_FILE", s.root + "/counts"});
        ASSERT_TRUE(exited(run_with(s, kaldor, how), 0));
        total = read_counts(s.root + "/counts")["malloc"];
    }
    for (long long k = 1; k <= total; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(total));
        scratch s;
        std::string why_not;
        ASSERT_TRUE(prepare(s, why_not)) << why_not;
        run_setup how;
        how.args = {"NOTES.TXT"};
        how.env = fault_env(s.work);
        how.env.push_back({"FAULT_CALL", "malloc"});
        how.env.push_back({"FAULT_N", std::to_string(k)});
        const run_result r = run_with(s, kaldor, how);
        ASSERT_EQ(r.end.signal, 0) << visible(r.err);
        char value[8] = {};
        const ssize_t n = ::getxattr(s.at("NOTES.TXT").c_str(), "user.kaldor.origin", value, sizeof value);
        EXPECT_EQ(std::string(value, n > 0 ? static_cast<std::size_t>(n) : 0), "v1");
        EXPECT_EQ(acl_of(s.at("NOTES.TXT")), acl_before);
        if (r.end.exit_code == 0) {
            EXPECT_TRUE(exited(r, 0));
            EXPECT_EQ(read_file(s.at("NOTES.TXT")), converted);
        } else {
            EXPECT_TRUE(exited(r, 1)) << visible(r.err);
            EXPECT_NE(r.out.find("Out of memory"), std::string::npos) << visible(r.out);
            EXPECT_EQ(read_file(s.at("NOTES.TXT")), source);
        }
    }
#endif
}

// As nobody, in place on its own file of group users, which nobody is not
// in: the group cannot be kept, so the group bits go too, and nogroup gains
// nothing.
TEST(Access, GroupThatCannotBeKeptGivesNoGroupAccess)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << needs_root;
    std::string setpriv;
    for (const char* path : {"/usr/bin/setpriv", "/bin/setpriv"})
        if (::access(path, X_OK) == 0)
            setpriv = path;
    if (setpriv.empty())
        GTEST_SKIP() << "setpriv is missing (Debian: util-linux)";
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        scratch s;
        open_up(s);
        ASSERT_EQ(::chown(s.work.c_str(), nobody_uid, nogroup_gid), 0);
        const std::string in = s.at("REPORT.TXT");
        write_file(in, source);
        ASSERT_EQ(::chown(in.c_str(), nobody_uid, users_gid), 0);
        ASSERT_EQ(::chmod(in.c_str(), 0640), 0);
        ASSERT_EQ(readers_of(in), readers({&nobody, &users_member}));

        const std::string copy = s.root + "/" + p.name;
        write_file(copy, read_file(path_of(p)), 0755);
        program via{p.name, setpriv.c_str(), p.module, p.full_rules};
        run_setup how;
        how.args = {"--reuid=" + std::to_string(nobody_uid), "--regid=" + std::to_string(nogroup_gid),
                    "--clear-groups", "--", copy, "REPORT.TXT"};
        const run_result r = run_with(s, via, how);
        EXPECT_TRUE(exited(r, 0)) << visible(r.out) << visible(r.err);
        EXPECT_EQ(snapshot(s.work), (tree{{"REPORT.TXT", converted}, {"REPORT.BAK", source}}));
        EXPECT_EQ(owner_of(in), (owner{nobody_uid, nogroup_gid, 0600}));
        EXPECT_EQ(readers_of(in), readers({&nobody}));
        EXPECT_EQ(owner_of(s.at("REPORT.BAK")), (owner{nobody_uid, users_gid, 0640}));
    }
}

// ---------------------------------------------------------------- new output

struct new_output_case {
    const char* title;
    mode_t input_mode;
    const char* acl;  // on the input, or nullptr
    mode_t output_mode;
};

TEST(Access, NewOutputTakesNoMoreThanTheInputGives)
{
    const mode_t umask_before = ::umask(022);
    // Where the build cannot tell whether the input has an ACL, no new
    // output gets group or other bits.
    const mode_t wide = KALDOR_TESTS_ACL_LOOK ? 0644 : 0600;
    const new_output_case cases[] = {
        {"a private input", 0600, nullptr, 0600},
        {"a readable input", 0644, nullptr, wide},
        {"an input with an ACL", 0640, "u:daemon:r", 0600},
    };
    for (const new_output_case& c : cases) {
        SCOPED_TRACE(c.title);
        scratch s;
        open_up(s);
        write_file(s.at("IN.TXT"), source, c.input_mode);
        ASSERT_EQ(::chmod(s.at("IN.TXT").c_str(), c.input_mode), 0);
        std::string why_not;
        if (c.acl != nullptr && !set_acl(s.at("IN.TXT"), c.acl, why_not)) {
            std::printf("skipping the case \"%s\": %s\n", c.title, why_not.c_str());
            continue;
        }
        const run_result r = run(s, kaldor, {"IN.TXT", "OUT.TXT"});
        EXPECT_TRUE(exited(r, 0)) << visible(r.out) << visible(r.err);
        EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", source}, {"OUT.TXT", converted}}));
        EXPECT_EQ(owner_of(s.at("OUT.TXT")).mode, c.output_mode);
        if (::geteuid() == 0 && c.output_mode == 0600) {
            EXPECT_EQ(readers_of(s.at("OUT.TXT")), readers({}));
        }
    }
    ::umask(umask_before);
}

// A read-only output is refused for root too, and left whole.
TEST(Access, ReadOnlyOutputIsRefusedForRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the read-only output as root; Permissions.ReadOnlyOutput tests it for others";
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        scratch s;
        write_file(s.at("IN.TXT"), source);
        write_file(s.at("RO.TXT"), "kept\r\n", 0444);
        ASSERT_EQ(::chmod(s.at("RO.TXT").c_str(), 0444), 0);
        const file_state before = state_of(s.at("RO.TXT"));
        const run_result r = run(s, p, {"IN.TXT", "RO.TXT"});
        EXPECT_TRUE(exited(r, 1));
        EXPECT_EQ(r.out, std::string(banner) + report("Path/File access error", p, "0005:0002"));
        EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", source}, {"RO.TXT", "kept\r\n"}}));
        EXPECT_EQ(state_of(s.at("RO.TXT")), before);
    }
}

// ---------------------------------------------------------------- sticky directory

// The kernel's own protection of planted names in sticky directories is
// turned off for each test, so that the program's own refusal is what is
// tested, and set back afterwards whatever happens.
class PlantedInStickyDirectory : public ::testing::Test {
protected:
    static constexpr const char* settings[] = {"/proc/sys/fs/protected_symlinks",
                                               "/proc/sys/fs/protected_regular",
                                               "/proc/sys/fs/protected_fifos"};
    std::string saved[3];
    bool changed[3] = {};

    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root, to plant files of another user and to turn off "
                            "fs.protected_symlinks, protected_regular and protected_fifos";
        for (int i = 0; i < 3; ++i) {
            std::ifstream in(settings[i]);
            if (!std::getline(in, saved[i]))
                GTEST_SKIP() << "cannot read " << settings[i] << ": this kernel does not have it";
            if (saved[i] == "0")
                continue;
            const int fd = ::open(settings[i], O_WRONLY | O_CLOEXEC);
            if (fd < 0 && (errno == EROFS || errno == EACCES))
                GTEST_SKIP() << "cannot turn off " << settings[i] << " here (" << std::strerror(errno)
                             << "): /proc/sys is read-only for this root, so the planted-name "
                                "cases are NOT tested";
            ASSERT_GE(fd, 0) << settings[i] << ": " << std::strerror(errno);
            const bool wrote = ::write(fd, "0\n", 2) == 2;
            ::close(fd);
            ASSERT_TRUE(wrote) << "cannot set " << settings[i] << " to 0";
            changed[i] = true;
        }
    }
    void TearDown() override
    {
        for (int i = 0; i < 3; ++i) {
            if (!changed[i])
                continue;
            std::ofstream out(settings[i]);
            out << saved[i] << '\n';
            out.close();
            EXPECT_TRUE(out) << "could not set " << settings[i] << " back to " << saved[i];
        }
    }
};

struct planted_case {
    const char* title;
    // Plants OUT.TXT in dir as nobody; victim is a file of root outside it.
    std::function<void(const std::string& dir, const std::string& victim)> plant;
};

TEST_F(PlantedInStickyDirectory, IsRefusedAndLeftAsItIs)
{
    const planted_case cases[] = {
        {"a symbolic link to root's file",
         [](const std::string& dir, const std::string& victim) {
             make_symlink(victim, dir + "/OUT.TXT");
             ASSERT_EQ(::lchown((dir + "/OUT.TXT").c_str(), nobody_uid, nogroup_gid), 0);
         }},
        {"an empty file of nobody",
         [](const std::string& dir, const std::string&) {
             write_file(dir + "/OUT.TXT", "", 0666);
             ASSERT_EQ(::chmod((dir + "/OUT.TXT").c_str(), 0666), 0);
             ASSERT_EQ(::chown((dir + "/OUT.TXT").c_str(), nobody_uid, nogroup_gid), 0);
         }},
        {"a FIFO of nobody",
         [](const std::string& dir, const std::string&) {
             ASSERT_EQ(::mkfifo((dir + "/OUT.TXT").c_str(), 0666), 0);
             ASSERT_EQ(::chmod((dir + "/OUT.TXT").c_str(), 0666), 0);
             ASSERT_EQ(::chown((dir + "/OUT.TXT").c_str(), nobody_uid, nogroup_gid), 0);
         }},
    };
    for (const program& p : both_programs) {
        for (const planted_case& c : cases) {
            SCOPED_TRACE(std::string(p.name) + ": " + c.title);
            scratch s;
            open_up(s);
            const std::string victim = s.root + "/victim";
            write_file(victim, "root's own\r\n", 0644);
            const std::string dir = s.at("shared");
            make_dir(dir);
            ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
            write_file(dir + "/IN.TXT", source);
            c.plant(dir, victim);
            if (::testing::Test::HasFatalFailure())
                return;
            // The FIFO's reader, there before the run, so that an open for
            // writing would not wait.
            int reader = -1;
            struct stat st{};
            if (::lstat((dir + "/OUT.TXT").c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
                reader = ::open((dir + "/OUT.TXT").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            const tree before = snapshot(dir);
            const file_state planted = state_of(dir + "/OUT.TXT");
            const file_state victim_state = state_of(victim);

            run_setup how;
            how.args = {"IN.TXT", "OUT.TXT"};
            how.cwd = dir;
            const run_result r = run_with(s, p, how);
            EXPECT_TRUE(exited(r, 1)) << visible(r.out) << visible(r.err);
            EXPECT_EQ(r.out, std::string(banner) + report("Path/File access error", p, "0005:0002"));
            EXPECT_EQ(snapshot(dir), before);
            EXPECT_EQ(state_of(dir + "/OUT.TXT"), planted);
            EXPECT_EQ(owner_of(dir + "/OUT.TXT").uid, nobody_uid);
            EXPECT_EQ(read_file(victim), "root's own\r\n");
            EXPECT_EQ(state_of(victim), victim_state);
            if (reader >= 0) {
                char buf[64];
                const ssize_t n = ::read(reader, buf, sizeof buf);
                EXPECT_LE(n, 0) << "the FIFO's reader got " << visible(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0));
                ::close(reader);
            }
        }
    }
}

}  // namespace
