// copy_access_control and has_access_list on real files: a plain file, a
// file with an ACL (set with setfacl), and extended attributes, each with
// what this build can do (KALDOR_TESTS_ACL_LOOK: whether a file can be told
// to have no ACL; KALDOR_TESTS_ACL_COPY, KALDOR_TESTS_XATTR_COPY). As in a
// run, the libraries are loaded for the input before anything is copied.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include "runtime/access.hpp"

namespace {

// A directory of its own for each test, and two files in it.
struct AccessControl : ::testing::Test {
    std::string dir;
    std::string from, to;
    // These stay -1 until opened, so TearDown closes only what SetUp got, also when SetUp stops at
    // a failed assertion.
    int from_fd = -1, to_fd = -1;

    void SetUp() override
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kaldor-access-XXXXXX";
        // mkdtemp writes the real name over the X characters, so dir can be taken from pattern
        // only after it.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        dir = pattern;
        from = dir + "/from";
        to = dir + "/to";
        from_fd = ::open(from.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        to_fd = ::open(to.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(from_fd, 0);
        ASSERT_GE(to_fd, 0);
        // fchmod is not subject to the umask, so the source has exactly 0640, while the target
        // keeps the mode it was created with.
        ASSERT_EQ(::fchmod(from_fd, 0640), 0);
    }
    void TearDown() override
    {
        if (from_fd >= 0)
            ::close(from_fd);
        if (to_fd >= 0)
            ::close(to_fd);
        ::unlink(from.c_str());
        ::unlink(to.c_str());
        ::rmdir(dir.c_str());
    }
};

// The output of a command, with its exit status.
std::string output_of(const std::string& command, int& status)
{
    std::string out;
    // Standard error is joined in so that a failing tool's message can appear in the skip or
    // failure text.
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) {
        status = -1;
        return out;
    }
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // This is the wait status as pclose gives it, not the bare exit code. Callers only compare it
    // with 0, which means a normal exit with code 0.
    status = ::pclose(p);
    return out;
}

// The ACL as getfacl shows it, without the header that names the file.
std::string acl_of(const std::string& path)
{
    int status = 0;
    const std::string acl = output_of("getfacl --omit-header --absolute-names '" + path + "'", status);
    return status == 0 ? acl : "getfacl failed: " + acl;
}

bool has_tool(const char* name)
{
    int status = 0;
    // command -v is part of the shell that popen starts; it fails when the name is not found.
    output_of(std::string("command -v ") + name, status);
    return status == 0;
}

TEST_F(AccessControl, PlainFileHasNoListAndNothingIsLost)
{
    ASSERT_TRUE(runtime::load_access_libraries(from_fd));
    EXPECT_EQ(runtime::has_access_list(from_fd), !KALDOR_TESTS_ACL_LOOK)
        << "only a host without the attribute calls cannot tell that a file has no ACL";
    EXPECT_EQ(runtime::copy_access_control(from_fd, to_fd), bool(KALDOR_TESTS_ACL_LOOK));
}

TEST_F(AccessControl, AclIsCopiedOrReportedNotKept)
{
    if (!has_tool("setfacl") || !has_tool("getfacl"))
        GTEST_SKIP() << "setfacl and getfacl are needed (Debian: acl)";
    int status = 0;
    const std::string said = output_of("setfacl -m u:daemon:r,g::-,m::r '" + from + "'", status);
    if (status != 0)
        GTEST_SKIP() << "the file system of " << dir << " takes no ACL: " << said;

    ASSERT_TRUE(runtime::load_access_libraries(from_fd));
    EXPECT_TRUE(runtime::has_access_list(from_fd));
    const bool kept = runtime::copy_access_control(from_fd, to_fd);
    EXPECT_EQ(kept, bool(KALDOR_TESTS_ACL_COPY));
    if (kept) {
        EXPECT_EQ(acl_of(to), acl_of(from));
        EXPECT_TRUE(runtime::has_access_list(to_fd));
    } else {
        EXPECT_EQ(acl_of(to), "user::rw-\ngroup::---\nother::---\n\n")
            << "nothing is set on the new file when the ACL is not kept";
    }
}

#if defined(__linux__)
// True when /etc/xattr.conf tells copies to skip the attributes user.Beagle.*.
bool system_skips_beagle()
{
    int status = 0;
    output_of("grep -Eq '^user\\.Beagle\\.\\*[[:space:]]+skip' /etc/xattr.conf", status);
    return status == 0;
}

TEST_F(AccessControl, ExtendedAttributesFollowTheSystemRules)
{
    struct attribute {
        const char* name;
        bool copied;  // where this build copies extended attributes at all
    };
    std::vector<attribute> cases{{"user.kaldor.note", true}};
    if (system_skips_beagle())
        cases.push_back({"user.Beagle.index", false});
    for (const attribute& a : cases) {
        if (::fsetxattr(from_fd, a.name, "value", 5, 0) != 0) {
            if (errno == ENOTSUP)
                GTEST_SKIP() << "the file system of " << dir << " takes no user attributes";
            FAIL() << "fsetxattr " << a.name << ": " << std::strerror(errno);
        }
    }
    ASSERT_TRUE(runtime::load_access_libraries(from_fd));
    runtime::copy_access_control(from_fd, to_fd);
    for (const attribute& a : cases) {
        char value[16] = {};
        const ssize_t n = ::fgetxattr(to_fd, a.name, value, sizeof value);
        if (a.copied && KALDOR_TESTS_XATTR_COPY)
            EXPECT_EQ(std::string(value, n > 0 ? static_cast<std::size_t>(n) : 0), "value") << a.name;
        else
            EXPECT_LT(n, 0) << a.name << " was copied";
    }
}
#endif

}  // namespace
