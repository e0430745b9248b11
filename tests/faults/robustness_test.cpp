// End-to-end runs under hostile surroundings: a standard output that breaks
// or is always full, a FIFO and devices as files, files that even root may
// not write (immutable and append-only), and names with every refused byte.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "support.hpp"

namespace {

using namespace support;
using clock_type = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// A broken standard output stops the echo; the file conversion completes.

struct pipe_case {
    const char* name;
    std::vector<std::string> args;
    const char* result;  // the file that must hold the converted text
};

void PrintTo(const pipe_case& c, std::ostream* os) { *os << c.name; }

class BrokenStdout : public ::testing::TestWithParam<pipe_case> {};

TEST_P(BrokenStdout, ConversionCompletes)
{
    // Far more than a pipe holds, so the program writes after the reader
    // has gone.
    const std::string text = dos_text(1 << 20);
    const reference ref = convert_cleanly(kaldor, text);
    scratch s;
    write_file(s.at("IN.TXT"), text);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const int err = ::open((s.root + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                           0644);
    run_setup o;
    o.args = GetParam().args;
    o.cwd = s.work;
    o.stdout_fd = fds[1];
    o.stderr_fd = err;
    const pid_t pid = spawn(kaldor, o);
    ::close(fds[1]);
    ::close(err);
    // Like `| head -c 10`: take ten bytes, then close the read end.
    std::string head;
    const auto deadline = clock_type::now() + std::chrono::seconds(20);
    while (head.size() < 10 && clock_type::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[10];
        const ssize_t n = ::read(fds[0], buf, 10 - head.size());
        if (n <= 0)
            break;
        head.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    const ending w = wait_bounded(pid, 30000);
    EXPECT_EQ(head, std::string(banner).substr(0, 10));
    EXPECT_TRUE(exit_status(w, 0));
    EXPECT_EQ(read_file(s.root + "/stderr"), "");
    EXPECT_EQ(read_file(s.at(GetParam().result)), ref.converted);
}

INSTANTIATE_TEST_SUITE_P(
    Robustness, BrokenStdout,
    ::testing::Values(pipe_case{"ExplicitOutput", {"IN.TXT", "OUT.TXT"}, "OUT.TXT"},
                      pipe_case{"InPlace", {"IN.TXT"}, "IN.TXT"}),
    [](const ::testing::TestParamInfo<pipe_case>& info) { return std::string(info.param.name); });

// Standard output on a device that is always full: the echo stops at the
// first refused write, as for a broken pipe, and the file is converted.
TEST(Console, FullStdoutDeviceStopsOnlyTheEcho)
{
    const std::string text = dos_text(256 * 1024);
    const reference ref = convert_cleanly(kaldor, text);
    scratch s;
    write_file(s.at("IN.TXT"), text);
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0)
        GTEST_SKIP() << "no /dev/full on this host";
    run_setup how;
    how.args = {"IN.TXT", "OUT.TXT"};
    how.stdout_fd = full;
    const run_result r = run_with(s, kaldor, how);
    ::close(full);
    // The conversion completes, but the echo the user asked for is lost.
    EXPECT_TRUE(failed_with(r, "standard output: cannot write: No space left on device; the run "
                               "went on without the echo"));
    EXPECT_EQ(read_file(s.at("OUT.TXT")), ref.converted);
}

// ---------------------------------------------------------------------------
// A FIFO and devices as the files of a run.

TEST(SpecialFiles, FifoAsInput)
{
    const std::string text = dos_text(300 * 1024);
    const reference ref = convert_cleanly(kaldor, text);
    scratch s;
    ASSERT_EQ(::mkfifo(s.at("PIPE.TXT").c_str(), 0644), 0);
    const int out = ::open((s.root + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                           0644);
    run_setup o;
    o.args = {"PIPE.TXT", "OUT.TXT"};
    o.cwd = s.work;
    o.stdout_fd = out;
    const pid_t pid = spawn(kaldor, o);
    ::close(out);
    // The writer's open succeeds once the program has opened the FIFO.
    int writer = -1;
    const auto deadline = clock_type::now() + std::chrono::seconds(20);
    while (writer < 0 && clock_type::now() < deadline) {
        writer = ::open(s.at("PIPE.TXT").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GE(writer, 0) << "the program never opened the FIFO";
    if (writer >= 0) {
        EXPECT_TRUE(write_bounded(writer, text, 20000));
        ::close(writer);
    }
    const ending w = wait_bounded(pid, 30000);
    EXPECT_TRUE(exit_status(w, 0));
    EXPECT_EQ(read_file(s.at("OUT.TXT")), ref.converted);
    EXPECT_EQ(read_file(s.root + "/stdout"), ref.out);
    struct stat st;
    ASSERT_EQ(::lstat(s.at("PIPE.TXT").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

struct device_case {
    const char* name;
    std::vector<std::string> args;
    bool input_is_device;  // else the output is
};

void PrintTo(const device_case& c, std::ostream* os) { *os << c.name; }

class Devices : public ::testing::TestWithParam<device_case> {};

TEST_P(Devices, ReadAsEmptyOrWrittenToNowhere)
{
    const std::string text = dos_text(64 * 1024);
    const reference ref = convert_cleanly(kaldor, text);
    scratch s;
    write_file(s.at("IN.TXT"), text);
    const run_result r = run(s, kaldor, GetParam().args);
    EXPECT_TRUE(exit_status(r.end, 0));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(s.at("IN.TXT")), text);
    if (GetParam().input_is_device) {
        EXPECT_EQ(r.out, banner);
        EXPECT_EQ(read_file(s.at("OUT.TXT")), "");
        EXPECT_EQ(list_dir(s.work), (std::vector<std::string>{"IN.TXT", "OUT.TXT"}));
    } else {
        EXPECT_EQ(r.out, ref.out);
        EXPECT_EQ(list_dir(s.work), std::vector<std::string>{"IN.TXT"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    SpecialFiles, Devices,
    ::testing::Values(device_case{"HostNullAsInput", {"/DEV/NULL", "OUT.TXT"}, true},
                      device_case{"HostNullWithBackslashes", {"\\dev\\null", "OUT.TXT"}, true},
                      device_case{"DosNulAsInput", {"NUL", "OUT.TXT"}, true},
                      device_case{"HostNullAsOutput", {"IN.TXT", "/DEV/NULL"}, false},
                      device_case{"DosNulAsOutput", {"IN.TXT", "NUL"}, false}),
    [](const ::testing::TestParamInfo<device_case>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Files that root cannot write: the immutable and append-only attributes.

// Sets an inode flag on a path and takes it off again at the end, so that
// the scratch directory can always be removed.
struct inode_flag {
    std::string path;
    int flag = 0;
    bool set = false;
    std::string why_not;  // why the flag could not be set

    inode_flag(std::string p, int f) : path(std::move(p)), flag(f)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        int flags = 0;
        if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
            why_not = std::string("the file system keeps no inode flags (") +
                      std::strerror(errno) + ")";
        } else {
            flags |= flag;
            if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
                why_not = std::string("the flag cannot be set here (") + std::strerror(errno) +
                          "; it needs CAP_LINUX_IMMUTABLE and a file system with the flag)";
            else
                set = true;
        }
        if (fd >= 0)
            ::close(fd);
    }
    ~inode_flag()
    {
        if (!set)
            return;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~flag;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0)
            ::close(fd);
    }
    inode_flag(const inode_flag&) = delete;
    inode_flag& operator=(const inode_flag&) = delete;
};

struct unwritable_case {
    const char* name;
    int flag;
};

void PrintTo(const unwritable_case& c, std::ostream* os) { *os << c.name; }

class Unwritable : public ::testing::TestWithParam<unwritable_case> {};

// Opening the file for writing fails with EPERM, which is an access error.
TEST_P(Unwritable, OutputFileIsRefused)
{
    const std::string text = dos_text(4096);
    scratch s;
    write_file(s.at("IN.TXT"), text);
    write_file(s.at("OUT.TXT"), "Keep this\r\n");
    inode_flag guard(s.at("OUT.TXT"), GetParam().flag);
    if (!guard.set)
        GTEST_SKIP() << guard.why_not;
    const run_result r =
        run(s, kaldor, {"IN.TXT", "OUT.TXT"});
    EXPECT_TRUE(exit_status(r.end, 1));
    EXPECT_EQ(r.out, std::string(banner) + report("Path/File access error", kaldor, "0005:0002"));
    EXPECT_TRUE(exited(r, 1));
    EXPECT_TRUE(r.err.starts_with("kaldor: OUT.TXT: cannot create: ")) << visible(r.err);
    EXPECT_EQ(read_file(s.at("OUT.TXT")), "Keep this\r\n");
    EXPECT_EQ(read_file(s.at("IN.TXT")), text);
}

// In place: the input can be read and converted, but neither linked nor
// renamed to the backup name; the run ends as a failed rename with both
// texts kept. Where the host has no exchange, the refused link makes the
// backup a copy, so the backup step succeeds and the replacement itself is
// refused: the original is then in the input and the backup.
TEST_P(Unwritable, InputCannotBeReplaced)
{
    const std::string text = dos_text(4096);
    const reference ref = convert_cleanly(kaldor, text);
    scratch s;
    write_file(s.at("IN.TXT"), text);
    inode_flag guard(s.at("IN.TXT"), GetParam().flag);
    if (!guard.set)
        GTEST_SKIP() << guard.why_not;
    const run_result r = run(s, kaldor, {"IN.TXT"});
    EXPECT_TRUE(exit_status(r.end, 1));
    EXPECT_EQ(r.out, ref.out);
    EXPECT_EQ(read_file(s.at("IN.TXT")), text);
    EXPECT_EQ(read_file(s.at("IN.$$$")), ref.converted);
    if (KALDOR_TESTS_EXCHANGE) {
        EXPECT_EQ(r.err, backup_failed_line(kaldor, s.at("IN.TXT"), s.at("IN.BAK"), s.at("IN.$$$"), EPERM));
        EXPECT_EQ(list_dir(s.work), (std::vector<std::string>{"IN.$$$", "IN.TXT"}));
    } else {
        EXPECT_EQ(r.err, replacement_failed_line(kaldor, s.at("IN.TXT"), s.at("IN.BAK"),
                                                 s.at("IN.$$$"), EPERM,
                                                 former_text::in_input_and_backup));
        EXPECT_EQ(read_file(s.at("IN.BAK")), text);
        EXPECT_EQ(list_dir(s.work), (std::vector<std::string>{"IN.$$$", "IN.BAK", "IN.TXT"}));
    }
}

// In place with an older backup that cannot be deleted: the backup step
// finds the name taken, and its line gives the host's reason for the delete.
TEST_P(Unwritable, OldBackupCannotBeDeleted)
{
    const std::string text = dos_text(4096);
    const reference ref = convert_cleanly(kaldor, text);
    scratch s;
    write_file(s.at("IN.TXT"), text);
    write_file(s.at("IN.BAK"), "Older\r\n");
    inode_flag guard(s.at("IN.BAK"), GetParam().flag);
    if (!guard.set)
        GTEST_SKIP() << guard.why_not;
    const run_result r = run(s, kaldor, {"IN.TXT"});
    EXPECT_TRUE(exit_status(r.end, 1));
    EXPECT_EQ(r.out, ref.out);
    EXPECT_EQ(r.err, backup_failed_line(kaldor, s.at("IN.TXT"), s.at("IN.BAK"), s.at("IN.$$$"), EEXIST,
                                        quoted_name(s.at("IN.BAK")) + " could not be deleted (" +
                                            std::strerror(EPERM) + ")"));
    EXPECT_EQ(read_file(s.at("IN.TXT")), text);
    EXPECT_EQ(read_file(s.at("IN.BAK")), "Older\r\n");
    EXPECT_EQ(read_file(s.at("IN.$$$")), ref.converted);
}

INSTANTIATE_TEST_SUITE_P(
    Robustness, Unwritable,
    ::testing::Values(unwritable_case{"Immutable", FS_IMMUTABLE_FL},
                      unwritable_case{"AppendOnly", FS_APPEND_FL}),
    [](const ::testing::TestParamInfo<unwritable_case>& info) {
        return std::string(info.param.name);
    });

// A new file cannot be made in an immutable directory (an append-only one
// takes new files).
TEST(Robustness, ImmutableOutputDirectoryIsRefused)
{
    const std::string text = dos_text(4096);
    scratch s;
    write_file(s.at("IN.TXT"), text);
    ASSERT_EQ(::mkdir((s.at("SUB")).c_str(), 0755), 0);
    inode_flag guard(s.at("SUB"), FS_IMMUTABLE_FL);
    if (!guard.set)
        GTEST_SKIP() << guard.why_not;
    const run_result r =
        run(s, kaldor, {"IN.TXT", "SUB\\OUT.TXT"});
    EXPECT_TRUE(exit_status(r.end, 1));
    EXPECT_EQ(r.out, std::string(banner) + report("Path/File access error", kaldor, "0005:0002"));
    EXPECT_EQ(list_dir(s.at("SUB")), std::vector<std::string>{});
    EXPECT_EQ(read_file(s.at("IN.TXT")), text);
}

// ---------------------------------------------------------------------------
// Names with a refused byte: "Bad file name" for the output, " not found"
// for the input, and nothing created either way.

class RefusedByte : public ::testing::TestWithParam<char> {};

// "AB", the byte and "D.TXT" as the line on standard error shows the name:
// as it is where the shell takes it so, else quoted; a control byte as an
// octal escape in $'...'.
std::string shown_name(char byte)
{
    const unsigned char c = static_cast<unsigned char>(byte);
    if (c < 32 || c == 127)
        return "$'AB\\" + std::to_string(c / 8 / 8) + std::to_string(c / 8 % 8) +
               std::to_string(c % 8) + "D.TXT'";
    const std::string name = std::string("AB") + byte + "D.TXT";
    return c == '+' || c == ',' || c == ':' || c == '=' ? name : "'" + name + "'";
}

TEST_P(RefusedByte, InOutputName)
{
    const std::string name = std::string("AB") + GetParam() + "D.TXT";
    scratch s;
    write_file(s.at("IN.TXT"), "a line\r\n");
    const run_result r = run(s, kaldor, {"IN.TXT", name});
    EXPECT_TRUE(exit_status(r.end, 1));
    EXPECT_EQ(r.out, std::string(banner) + report("Bad file name", kaldor, "0005:0002"));
    EXPECT_TRUE(exited(r, 1));
    EXPECT_TRUE(r.err.starts_with("kaldor: " + shown_name(GetParam()) + ": ")) << visible(r.err);
    EXPECT_EQ(list_dir(s.work), std::vector<std::string>{"IN.TXT"});
    EXPECT_EQ(read_file(s.at("IN.TXT")), "a line\r\n");
}

TEST_P(RefusedByte, InInputName)
{
    const std::string name = std::string("AB") + GetParam() + "D.TXT";
    scratch s;
    // A host file of that very name exists: the name is refused before any
    // look-up.
    write_file(s.at(name), "a line\r\n");
    const run_result r = run(s, kaldor, {name, "OUT.TXT"});
    EXPECT_TRUE(exit_status(r.end, 1));
    EXPECT_EQ(r.out, std::string(banner) + name + " not found\r\n");
    // The reason names the byte, or says that it is no ASCII character.
    const unsigned char c = static_cast<unsigned char>(GetParam());
    EXPECT_TRUE(failed_with(r, shown_name(GetParam()) + ": not found: " +
                                   (c < 32 || c > 126
                                        ? std::string("a DOS name holds no byte below 32 or above 126")
                                        : "a DOS name cannot hold the character " +
                                              std::string(1, GetParam()))));
    EXPECT_EQ(list_dir(s.work), std::vector<std::string>{name});
}

INSTANTIATE_TEST_SUITE_P(Robustness, RefusedByte,
                         ::testing::Values('"', '+', ',', ':', ';', '<', '=', '>', '[', ']', '|',
                                           '*', '?', '\x01', '\x1b', '\x7f', '\xff'),
                         [](const ::testing::TestParamInfo<char>& info) {
                             char buf[16];
                             std::snprintf(buf, sizeof buf, "Byte%02X",
                                           static_cast<unsigned char>(info.param));
                             return std::string(buf);
                         });

}  // namespace

namespace {

using namespace support;

// ---------------------------------------------------------------------------
// A working directory that cannot be found: a relative name leads nowhere
// (taken from the root it would name another file), so the input is not
// found, the line says why, and nothing is created.

TEST(WorkingDirectory, RemovedDuringTheRunLeadsNowhere)
{
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        scratch s;
        write_file(s.at("IN.TXT"), "a line\r\n");
        const int out = ::open((s.root + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err = ::open((s.root + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        run_setup o;
        o.args = {"IN.TXT", "OUT.TXT"};
        o.cwd = s.work;
        o.stdout_fd = out;
        o.stderr_fd = err;
        o.env = fault_env(s.work);
        o.env.emplace_back("FAULT_CALL", "getcwd");
        o.env.emplace_back("FAULT_STOP", "1");
        const pid_t pid = spawn(p, o);
        ::close(out);
        ::close(err);
        const ending stopped = wait_for_stop(pid, 30000);
        ASSERT_TRUE(stopped.stopped) << "the run did not stop at its look at the working directory";
        ASSERT_EQ(::unlink(s.at("IN.TXT").c_str()), 0);
        ASSERT_EQ(::rmdir(s.work.c_str()), 0);
        ::kill(pid, SIGCONT);
        const ending w = wait_bounded(pid, 30000);
        EXPECT_TRUE(exit_status(w, 1));
        EXPECT_EQ(read_file(s.root + "/stdout"), std::string(banner) + "IN.TXT not found\r\n");
        EXPECT_EQ(read_file(s.root + "/stderr"),
                  error_line(p, "IN.TXT: not found: the working directory cannot be found "
                                "(No such file or directory)"));
        ASSERT_EQ(::mkdir(s.work.c_str(), 0755), 0);  // for the scratch's own clean-up
    }
}

TEST(WorkingDirectory, RefusedLookLeadsNowhere)
{
    for (const program& p : both_programs) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"IN.TXT", "OUT.TXT"}, std::vector<std::string>{"IN.TXT"}}) {
            SCOPED_TRACE(std::string(p.name) + " " + std::to_string(args.size()) + " names");
            scratch s;
            write_file(s.at("IN.TXT"), "a line\r\n");
            run_setup how;
            how.args = args;
            how.env = fault_env(s.work);
            how.env.emplace_back("FAULT_CALL", "getcwd");
            how.env.emplace_back("FAULT_ERRNO", "EACCES");
            const run_result r = run_with(s, p, how);
            EXPECT_EQ(r.out, std::string(banner) + "IN.TXT not found\r\n");
            EXPECT_TRUE(failed_with(r, "IN.TXT: not found: the working directory cannot be found "
                                       "(Permission denied)"));
            EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", "a line\r\n"}}));
        }
    }
}

}  // namespace

namespace {

using namespace support;

// A look at the opened input that the host refuses gives the host's reason:
// at the open for reading (the input is then not found), and in place at the
// look that tells whether the input is a regular file to replace.
TEST(RefusedLook, AtTheOpenedInputGivesTheHostsReason)
{
    const struct {
        const char* title;
        std::vector<std::string> args;
        int stat_after_open;  // the look refused: the k-th at the input after its first open
        std::string out;      // after the banner
        bool by_path;         // the line names the input by its host path
        const char* why;      // the rest of the line on standard error
    } cases[] = {
        {"the open for reading", {"IN.TXT", "OUT.TXT"}, 1, "IN.TXT not found\r\n", false,
         "not found: Input/output error"},
        {"in place", {"IN.TXT"}, 2, "", true, "cannot create: Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        scratch s;
        const std::string in = s.at("IN.TXT");
        write_file(in, "a line\r\n");
        run_setup traced;
        traced.args = c.args;
        traced.env = fault_env(s.work);
        traced.env.emplace_back("FAULT_TRACE", s.root + "/trace");
        ASSERT_TRUE(exited(run_with(s, kaldor, traced), 0));
        long n = 0;
        int seen = 0;
        bool opened = false;
        for (const traced_call& t : read_trace(s.root + "/trace")) {
            opened = opened || (t.kind == "open" && t.path == in);
            if (opened && t.kind == "stat" && t.path == in && ++seen == c.stat_after_open) {
                n = t.n;
                break;
            }
        }
        ASSERT_GT(n, 0) << "no such look in the clean run";
        clear_dir(s.work);
        write_file(in, "a line\r\n");
        run_setup how;
        how.args = c.args;
        how.env = fault_env(s.work);
        how.env.emplace_back("FAULT_CALL", "stat");
        how.env.emplace_back("FAULT_N", std::to_string(n));
        how.env.emplace_back("FAULT_ERRNO", "EIO");
        const run_result r = run_with(s, kaldor, how);
        EXPECT_TRUE(failed_with(r, (c.by_path ? quoted_name(in) : "IN.TXT") + ": " + c.why));
        EXPECT_TRUE(r.out.starts_with(std::string(banner) + c.out)) << visible(r.out);
        EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", "a line\r\n"}}));
    }
}

}  // namespace
