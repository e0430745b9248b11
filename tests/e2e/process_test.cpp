// The process around a run: the command tail as the arguments give it,
// signals, and standard handles that are closed at the start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "harness.hpp"

namespace {

using namespace e2e;

const std::string source = "one  two\r\n\"q\"\r\n";
const std::string converted = "one two\r\n<169>q<170>\r\n";

TEST(CommandTail, CutAtACarriageReturn)
{
    const struct {
        std::vector<std::string> args;
        tree after;
    } cases[] = {
        // Everything from the carriage return on is not part of the tail.
        {{"IN.TXT\rOUT.DOC"}, {{"IN.TXT", converted}, {"IN.BAK", source}}},
        {{"IN.TXT", "\rOUT.DOC"}, {{"IN.TXT", converted}, {"IN.BAK", source}}},
        {{"IN.TXT", "OUT.DOC\r", "X"}, {{"IN.TXT", source}, {"OUT.DOC", converted}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(visible(c.args[0]) + " " + (c.args.size() > 1 ? visible(c.args[1]) : ""));
        scratch s;
        write_file(s.at("IN.TXT"), source);
        const run_result r = run(s, kaldor, c.args);
        EXPECT_TRUE(exited(r, 0));
        EXPECT_EQ(r.out, std::string(banner) + converted);
        EXPECT_EQ(snapshot(s.work), c.after);
    }
    // A tail that is only a carriage return is empty.
    scratch s;
    const run_result r = run(s, kaldor, {"\r", "IN.TXT"});
    EXPECT_TRUE(exited(r, 0));
    EXPECT_EQ(r.out.substr(0, banner.size() + 7), std::string(banner) + "Usage (");
}

// The tail is not cut at 126 bytes: a second word far to the right still
// names the output.
TEST(CommandTail, NoLengthCut)
{
    scratch s;
    write_file(s.at("IN.TXT"), source);
    const run_result r = run(s, kaldor, {"IN.TXT" + std::string(200, ' ') + "OUT.DOC"});
    EXPECT_TRUE(exited(r, 0));
    EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", source}, {"OUT.DOC", converted}}));
}

// Ctrl-C has no effect during a run; SIGTERM ends it as usual.
TEST(Signals, InterruptIsIgnoredTerminateEnds)
{
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        scratch s;
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        run_spec how;
        how.args = {"CON", "OUT.TXT"};
        how.stdin_fd = fds[0];
        const std::string out_path = s.root + "/out";
        write_file(out_path, "");
        const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CLOEXEC);
        const pid_t pid = spawn(kaldor, how, s.work, out_fd, out_fd);
        ::close(out_fd);
        ::close(fds[0]);
        // The program is reading its input; give it time to start.
        ASSERT_EQ(::write(fds[1], "a\r\n", 3), 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(pid, sig);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const ssize_t wrote = ::write(fds[1], "b\r\n", 3);
        ::close(fds[1]);
        int status = 0;
        ASSERT_TRUE(wait_bounded(pid, 20000, &status));
        if (sig == SIGINT) {
            EXPECT_EQ(wrote, 3);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(read_file(out_path), std::string(banner) + "a\r\nb\r\n");
            EXPECT_EQ(snapshot(s.work), (tree{{"OUT.TXT", "a\r\nb\r\n"}}));
        } else {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), SIGTERM);
        }
    }
}

// A program started with a standard handle closed must not let a file take
// its place: the console output would go into that file.
TEST(StandardHandles, ClosedAtTheStart)
{
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        {
            scratch s;
            write_file(s.at("IN.TXT"), source);
            run_spec how;
            how.args = {"IN.TXT", "OUT.TXT"};
            how.close_stdout = true;
            const run_result r = run_with(s, p, how);
            EXPECT_TRUE(exited(r, 0));
            EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", source}, {"OUT.TXT", converted}}));
        }
        {
            scratch s;
            write_file(s.at("IN.TXT"), source);
            run_spec how;
            how.args = {"IN.TXT"};
            how.close_stdout = true;
            how.close_stdin = true;
            const run_result r = run_with(s, p, how);
            EXPECT_TRUE(exited(r, 0));
            EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", converted}, {"IN.BAK", source}}));
        }
        {
            // CON with standard input closed reads nothing.
            scratch s;
            run_spec how;
            how.args = {"CON", "OUT.TXT"};
            how.close_stdin = true;
            const run_result r = run_with(s, p, how);
            EXPECT_TRUE(exited(r, 0));
            EXPECT_EQ(r.out, banner);
            EXPECT_EQ(snapshot(s.work), (tree{{"OUT.TXT", ""}}));
        }
    }
}

}  // namespace
