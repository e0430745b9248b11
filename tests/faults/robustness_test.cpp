// End-to-end runs under hostile surroundings: a standard output that breaks,
// Ctrl-C and SIGTERM during a run, a FIFO and devices as files, files that
// even root may not write (immutable and append-only), and names with every
// refused byte.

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

namespace faults {
namespace {

using clock_type = std::chrono::steady_clock;

// The converted text of `text` and the run's standard output, from a clean
// run with explicit output in a directory of its own.
struct reference {
    std::string converted;
    std::string out;
};

reference convert_cleanly(const std::string& text)
{
    scratch_dir dir;
    scratch_dir capture;
    write_file(dir / "IN.TXT", text);
    const run_result r =
        run(options(KALDOR_PROGRAM, {"IN.TXT", "OUT.TXT"}, dir.path), capture.path);
    EXPECT_TRUE(r.how.exited && r.how.exit_code == 0);
    return {read_file(dir / "OUT.TXT").value_or(""), r.out};
}

// Writes all of data to a non-blocking descriptor within the time given.
bool write_bounded(int fd, std::string_view data, double seconds)
{
    const auto deadline = clock_type::now() + std::chrono::duration<double>(seconds);
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (clock_type::now() >= deadline)
            return false;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 50);
    }
    return true;
}

// Waits until a file exists, at most `seconds`.
bool wait_for_file(const std::string& path, double seconds)
{
    const auto deadline = clock_type::now() + std::chrono::duration<double>(seconds);
    while (!exists(path)) {
        if (clock_type::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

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
    const reference ref = convert_cleanly(text);
    scratch_dir dir;
    scratch_dir capture;
    write_file(dir / "IN.TXT", text);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const int err = ::open((capture / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                           0644);
    spawn_options o = options(KALDOR_PROGRAM, GetParam().args, dir.path);
    o.stdout_fd = fds[1];
    o.stderr_fd = err;
    const pid_t pid = spawn(o);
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
    const wait_result w = wait_bounded(pid, 30);
    EXPECT_EQ(head, std::string(banner).substr(0, 10));
    ASSERT_TRUE(w.finished);
    EXPECT_TRUE(w.exited) << "ended by signal " << w.signal;
    EXPECT_EQ(w.exit_code, 0);
    EXPECT_EQ(read_file(capture / "stderr"), "");
    EXPECT_EQ(read_file(dir / GetParam().result), ref.converted);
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
    const reference ref = convert_cleanly(text);
    scratch_dir dir;
    scratch_dir capture;
    write_file(dir / "IN.TXT", text);
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0)
        GTEST_SKIP() << "no /dev/full on this host";
    const int err = ::open((capture / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                           0644);
    spawn_options o = options(KALDOR_PROGRAM, {"IN.TXT", "OUT.TXT"}, dir.path);
    o.stdout_fd = full;
    o.stderr_fd = err;
    const pid_t pid = spawn(o);
    ::close(full);
    ::close(err);
    const wait_result w = wait_bounded(pid, 30);
    ASSERT_TRUE(w.finished);
    EXPECT_TRUE(w.exited && w.exit_code == 0);
    EXPECT_EQ(read_file(capture / "stderr"), "");
    EXPECT_EQ(read_file(dir / "OUT.TXT"), ref.converted);
}

// Started with the standard descriptors closed, the program must not let
// its files take their numbers: the console would then write into them.
TEST(Console, ClosedStandardDescriptors)
{
    const std::string text = dos_text(64 * 1024);
    const reference ref = convert_cleanly(text);
    for (const bool in_place : {false, true}) {
        SCOPED_TRACE(in_place ? "in place" : "explicit output");
        scratch_dir dir;
        write_file(dir / "IN.TXT", text);
        spawn_options o = options(KALDOR_PROGRAM, {"IN.TXT"}, dir.path);
        if (!in_place)
            o.args.push_back("OUT.TXT");
        o.close_standard = true;
        const wait_result w = wait_bounded(spawn(o), 30);
        ASSERT_TRUE(w.finished);
        EXPECT_TRUE(w.exited && w.exit_code == 0);
        if (in_place) {
            EXPECT_EQ(read_file(dir / "IN.TXT"), ref.converted);
            EXPECT_EQ(read_file(dir / "IN.BAK"), text);
        } else {
            EXPECT_EQ(read_file(dir / "OUT.TXT"), ref.converted);
            EXPECT_EQ(read_file(dir / "IN.TXT"), text);
        }
    }
}

// ---------------------------------------------------------------------------
// Signals during a run that reads the console (standard input) slowly.

struct slow_run {
    scratch_dir dir;
    scratch_dir capture;
    int feed = -1;  // write end of the program's standard input
    pid_t pid = -1;
};

// Starts `kaldor CON OUT.TXT` with standard input on a pipe and waits until
// the run is under way (the output file exists: the start-up is over).
void start_slow_run(slow_run& s)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const int out = ::open((s.capture / "stdout").c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open((s.capture / "stderr").c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    spawn_options o = options(KALDOR_PROGRAM, {"CON", "OUT.TXT"}, s.dir.path);
    o.stdin_fd = fds[0];
    o.stdout_fd = out;
    o.stderr_fd = err;
    s.pid = spawn(o);
    ::close(fds[0]);
    ::close(out);
    ::close(err);
    s.feed = fds[1];
    set_nonblocking(s.feed);
    ASSERT_TRUE(wait_for_file(s.dir / "OUT.TXT", 20)) << "the run did not start";
}

TEST(Signals, InterruptDuringARunHasNoEffect)
{
    const std::string text = dos_text(200 * 1024);
    const reference ref = convert_cleanly(text);
    slow_run s;
    start_slow_run(s);
    ASSERT_FALSE(HasFailure());
    const std::size_t half = text.find("\r\n", text.size() / 2) + 2;
    EXPECT_TRUE(write_bounded(s.feed, std::string_view(text).substr(0, half), 20));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(::kill(s.pid, SIGINT), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(write_bounded(s.feed, std::string_view(text).substr(half), 20));
    ::kill(s.pid, SIGINT);
    ::close(s.feed);
    const wait_result w = wait_bounded(s.pid, 30);
    ASSERT_TRUE(w.finished);
    EXPECT_TRUE(w.exited) << "ended by signal " << w.signal;
    EXPECT_EQ(w.exit_code, 0);
    EXPECT_EQ(read_file(s.dir / "OUT.TXT"), ref.converted);
    EXPECT_EQ(read_file(s.capture / "stdout"), ref.out);
    EXPECT_EQ(read_file(s.capture / "stderr"), "");
}

TEST(Signals, TerminateEndsTheRun)
{
    slow_run s;
    start_slow_run(s);
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(write_bounded(s.feed, "a line\r\n", 5));
    EXPECT_EQ(::kill(s.pid, SIGTERM), 0);
    const wait_result w = wait_bounded(s.pid, 30);
    ::close(s.feed);
    ASSERT_TRUE(w.finished);
    EXPECT_EQ(w.signal, SIGTERM);
}

// ---------------------------------------------------------------------------
// A FIFO and devices as the files of a run.

TEST(SpecialFiles, FifoAsInput)
{
    const std::string text = dos_text(300 * 1024);
    const reference ref = convert_cleanly(text);
    scratch_dir dir;
    scratch_dir capture;
    ASSERT_EQ(::mkfifo((dir / "PIPE.TXT").c_str(), 0644), 0);
    const int out = ::open((capture / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                           0644);
    spawn_options o = options(KALDOR_PROGRAM, {"PIPE.TXT", "OUT.TXT"}, dir.path);
    o.stdout_fd = out;
    const pid_t pid = spawn(o);
    ::close(out);
    // The writer's open succeeds once the program has opened the FIFO.
    int writer = -1;
    const auto deadline = clock_type::now() + std::chrono::seconds(20);
    while (writer < 0 && clock_type::now() < deadline) {
        writer = ::open((dir / "PIPE.TXT").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GE(writer, 0) << "the program never opened the FIFO";
    if (writer >= 0) {
        EXPECT_TRUE(write_bounded(writer, text, 20));
        ::close(writer);
    }
    const wait_result w = wait_bounded(pid, 30);
    ASSERT_TRUE(w.finished);
    EXPECT_TRUE(w.exited && w.exit_code == 0);
    EXPECT_EQ(read_file(dir / "OUT.TXT"), ref.converted);
    EXPECT_EQ(read_file(capture / "stdout"), ref.out);
    struct stat st;
    ASSERT_EQ(::lstat((dir / "PIPE.TXT").c_str(), &st), 0);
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
    const reference ref = convert_cleanly(text);
    scratch_dir dir;
    scratch_dir capture;
    write_file(dir / "IN.TXT", text);
    const run_result r = run(options(KALDOR_PROGRAM, GetParam().args, dir.path), capture.path);
    ASSERT_TRUE(r.how.exited);
    EXPECT_EQ(r.how.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "IN.TXT"), text);
    if (GetParam().input_is_device) {
        EXPECT_EQ(r.out, banner);
        EXPECT_EQ(read_file(dir / "OUT.TXT"), "");
        EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"IN.TXT", "OUT.TXT"}));
    } else {
        EXPECT_EQ(r.out, ref.out);
        EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"IN.TXT"});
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

std::string report(const std::string& message, const char* location)
{
    return "\r\n" + message + " in line No line number in module KALDOR10 at address " +
           location + "\r\n";
}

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
    scratch_dir dir;
    scratch_dir capture;
    write_file(dir / "IN.TXT", text);
    write_file(dir / "OUT.TXT", "Keep this\r\n");
    inode_flag guard(dir / "OUT.TXT", GetParam().flag);
    if (!guard.set)
        GTEST_SKIP() << guard.why_not;
    const run_result r =
        run(options(KALDOR_PROGRAM, {"IN.TXT", "OUT.TXT"}, dir.path), capture.path);
    ASSERT_TRUE(r.how.exited);
    EXPECT_EQ(r.how.exit_code, 1);
    EXPECT_EQ(r.out, banner + report("Path/File access error", "0005:0002"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "OUT.TXT"), "Keep this\r\n");
    EXPECT_EQ(read_file(dir / "IN.TXT"), text);
}

// The line on standard error when the backup step of an in-place run fails.
std::string backup_step_failed(const scratch_dir& dir, int errnum)
{
    return "kaldor: rename of " + dir / "IN.TXT" + " to " + dir / "IN.BAK" + " failed (" +
           std::strerror(errnum) + "); the converted text is in " + dir / "IN.$$$" +
           " and the former text is still in " + dir / "IN.TXT" + "\n";
}

// In place: the input can be read and converted, but neither linked nor
// renamed to the backup name; the run ends as a failed rename with both
// texts kept.
TEST_P(Unwritable, InputCannotBeReplaced)
{
    const std::string text = dos_text(4096);
    const reference ref = convert_cleanly(text);
    scratch_dir dir;
    scratch_dir capture;
    write_file(dir / "IN.TXT", text);
    inode_flag guard(dir / "IN.TXT", GetParam().flag);
    if (!guard.set)
        GTEST_SKIP() << guard.why_not;
    const run_result r = run(options(KALDOR_PROGRAM, {"IN.TXT"}, dir.path), capture.path);
    ASSERT_TRUE(r.how.exited);
    EXPECT_EQ(r.how.exit_code, 1);
    EXPECT_EQ(r.out, ref.out);
    EXPECT_EQ(r.err, backup_step_failed(dir, EPERM));
    EXPECT_EQ(read_file(dir / "IN.TXT"), text);
    EXPECT_EQ(read_file(dir / "IN.$$$"), ref.converted);
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"IN.$$$", "IN.TXT"}));
}

// In place with an older backup that cannot be deleted: the failed delete is
// ignored and the backup step then finds the name taken.
TEST_P(Unwritable, OldBackupCannotBeDeleted)
{
    const std::string text = dos_text(4096);
    const reference ref = convert_cleanly(text);
    scratch_dir dir;
    scratch_dir capture;
    write_file(dir / "IN.TXT", text);
    write_file(dir / "IN.BAK", "Older\r\n");
    inode_flag guard(dir / "IN.BAK", GetParam().flag);
    if (!guard.set)
        GTEST_SKIP() << guard.why_not;
    const run_result r = run(options(KALDOR_PROGRAM, {"IN.TXT"}, dir.path), capture.path);
    ASSERT_TRUE(r.how.exited);
    EXPECT_EQ(r.how.exit_code, 1);
    EXPECT_EQ(r.out, ref.out);
    EXPECT_EQ(r.err, backup_step_failed(dir, EEXIST));
    EXPECT_EQ(read_file(dir / "IN.TXT"), text);
    EXPECT_EQ(read_file(dir / "IN.BAK"), "Older\r\n");
    EXPECT_EQ(read_file(dir / "IN.$$$"), ref.converted);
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
    scratch_dir dir;
    scratch_dir capture;
    write_file(dir / "IN.TXT", text);
    ASSERT_EQ(::mkdir((dir / "SUB").c_str(), 0755), 0);
    inode_flag guard(dir / "SUB", FS_IMMUTABLE_FL);
    if (!guard.set)
        GTEST_SKIP() << guard.why_not;
    const run_result r =
        run(options(KALDOR_PROGRAM, {"IN.TXT", "SUB\\OUT.TXT"}, dir.path), capture.path);
    ASSERT_TRUE(r.how.exited);
    EXPECT_EQ(r.how.exit_code, 1);
    EXPECT_EQ(r.out, banner + report("Path/File access error", "0005:0002"));
    EXPECT_EQ(list_dir(dir / "SUB"), std::vector<std::string>{});
    EXPECT_EQ(read_file(dir / "IN.TXT"), text);
}

// ---------------------------------------------------------------------------
// Names with a refused byte: "Bad file name" for the output, " not found"
// for the input, and nothing created either way.

class RefusedByte : public ::testing::TestWithParam<char> {};

TEST_P(RefusedByte, InOutputName)
{
    const std::string name = std::string("AB") + GetParam() + "D.TXT";
    scratch_dir dir;
    scratch_dir capture;
    write_file(dir / "IN.TXT", "a line\r\n");
    const run_result r = run(options(KALDOR_PROGRAM, {"IN.TXT", name}, dir.path), capture.path);
    ASSERT_TRUE(r.how.exited);
    EXPECT_EQ(r.how.exit_code, 1);
    EXPECT_EQ(r.out, banner + report("Bad file name", "0005:0002"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"IN.TXT"});
    EXPECT_EQ(read_file(dir / "IN.TXT"), "a line\r\n");
}

TEST_P(RefusedByte, InInputName)
{
    const std::string name = std::string("AB") + GetParam() + "D.TXT";
    scratch_dir dir;
    scratch_dir capture;
    // A host file of that very name exists: the name is refused before any
    // look-up.
    write_file(dir / name, "a line\r\n");
    const run_result r = run(options(KALDOR_PROGRAM, {name, "OUT.TXT"}, dir.path), capture.path);
    ASSERT_TRUE(r.how.exited);
    EXPECT_EQ(r.how.exit_code, 1);
    EXPECT_EQ(r.out, banner + name + " not found\r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{name});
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
}  // namespace faults
