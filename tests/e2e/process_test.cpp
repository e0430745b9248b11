// The process around a run: signals during a run, and standard handles that
// are closed at the start.
#include <gtest/gtest.h>

#include <cstdlib>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support.hpp"

namespace {

using namespace support;

// A run of `p CON OUT.TXT` that reads its standard input from a pipe the
// test feeds, with standard output and error captured beside the work
// directory.
struct console_run {
    scratch s;
    int feed = -1;  // the write end of the program's standard input
    pid_t pid = -1;

    std::string out() const { return read_file(s.root + "/stdout"); }
    std::string err() const { return read_file(s.root + "/stderr"); }
};

// Starts the run and waits until it is under way: the output file exists,
// so the start-up (where the signals are set) is over.
void start_console_run(console_run& c, const program& p)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const int out = ::open((c.s.root + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open((c.s.root + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    run_setup how;
    how.args = {"CON", "OUT.TXT"};
    how.cwd = c.s.work;
    how.stdin_fd = fds[0];
    how.stdout_fd = out;
    how.stderr_fd = err;
    c.pid = spawn(p, how);
    ::close(fds[0]);
    ::close(out);
    ::close(err);
    c.feed = fds[1];
    ::fcntl(c.feed, F_SETFL, ::fcntl(c.feed, F_GETFL) | O_NONBLOCK);
    ASSERT_TRUE(wait_for_file(c.s.at("OUT.TXT"), 20000)) << "the run did not start";
}

// Ctrl-C (SIGINT) has no effect during a run, however often it comes: the
// program goes on reading, and the output and console are those of a run
// without it.
TEST(Signals, InterruptDuringARunHasNoEffect)
{
    const std::string text = dos_text(200 * 1024);
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        const reference ref = convert_cleanly(p, text);
        console_run c;
        start_console_run(c, p);
        ASSERT_FALSE(HasFailure());
        const std::size_t half = text.find("\r\n", text.size() / 2) + 2;
        EXPECT_TRUE(write_bounded(c.feed, std::string_view(text).substr(0, half), 20000));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(::kill(c.pid, SIGINT), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(write_bounded(c.feed, std::string_view(text).substr(half), 20000))
            << "the program stopped reading after Ctrl-C";
        ::kill(c.pid, SIGINT);
        ::close(c.feed);
        EXPECT_TRUE(exit_status(wait_bounded(c.pid, 30000), 0));
        EXPECT_EQ(snapshot(c.s.work), (tree{{"OUT.TXT", ref.converted}}));
        EXPECT_EQ(c.out(), ref.out);
        EXPECT_EQ(c.err(), "");
    }
}

// SIGTERM ends a run as usual.
TEST(Signals, TerminateEndsTheRun)
{
    console_run c;
    start_console_run(c, kaldor);
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(write_bounded(c.feed, "a line\r\n", 5000));
    EXPECT_EQ(::kill(c.pid, SIGTERM), 0);
    const ending e = wait_bounded(c.pid, 30000);
    ::close(c.feed);
    EXPECT_FALSE(e.timed_out);
    EXPECT_EQ(e.signal, SIGTERM);
}

// A program started with a standard handle closed must not let one of its
// files take that number: the console output would go into the file.
TEST(StandardHandles, ClosedAtTheStart)
{
    const std::string text = dos_text(64 * 1024);
    const struct {
        const char* title;
        std::vector<std::string> args;
        bool close_stdin;
        bool close_stdout;
        bool close_stderr;
    } cases[] = {
        {"standard output closed", {"IN.TXT", "OUT.TXT"}, false, true, false},
        {"standard input and output closed, in place", {"IN.TXT"}, true, true, false},
        {"all three closed", {"IN.TXT", "OUT.TXT"}, true, true, true},
        {"all three closed, in place", {"IN.TXT"}, true, true, true},
    };
    for (const program& p : both_programs) {
        const reference ref = convert_cleanly(p, text);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(p.name) + ": " + c.title);
            scratch s;
            write_file(s.at("IN.TXT"), text);
            run_setup how;
            how.args = c.args;
            how.close_stdin = c.close_stdin;
            how.close_stdout = c.close_stdout;
            how.close_stderr = c.close_stderr;
            const run_result r = run_with(s, p, how);
            EXPECT_TRUE(exited(r, 0));
            if (c.args.size() == 1)
                EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", ref.converted}, {"IN.BAK", text}}));
            else
                EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", text}, {"OUT.TXT", ref.converted}}));
        }
        // CON with standard input closed reads nothing.
        SCOPED_TRACE(std::string(p.name) + ": CON with standard input closed");
        scratch s;
        run_setup how;
        how.args = {"CON", "OUT.TXT"};
        how.close_stdin = true;
        const run_result r = run_with(s, p, how);
        EXPECT_TRUE(exited(r, 0));
        EXPECT_EQ(r.out, banner);
        EXPECT_EQ(snapshot(s.work), (tree{{"OUT.TXT", ""}}));
    }
}

}  // namespace

namespace {

// Memory refused: each allocation of a run in turn fails (the fault
// library's malloc kind). The run ends with the banner first, then either
// as a clean run (that allocation was not needed) or with the fatal report
// "Out of memory" and its one line on standard error, exit status 1; never
// with an escaped exception. A failure before the first converted line
// leaves every file as it was: no file emptied or created by the step that
// failed.
TEST(Memory, EachAllocationRefusedInTurn)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer takes over malloc, so the fault library cannot refuse it";
#else
    const std::string text = "one \"two\"\r\nthree\r\n";
    const reference ref = convert_cleanly(kaldor, text);
    for (const bool in_place : {false, true}) {
        SCOPED_TRACE(in_place ? "in place" : "with an output");
        const tree before = in_place ? tree{{"IN.TXT", text}}
                                     : tree{{"IN.TXT", text}, {"OUT.TXT", "keep this\r\n"}};
        const std::vector<std::string> args =
            in_place ? std::vector<std::string>{"in.txt"} : std::vector<std::string>{"in.txt", "out.txt"};
        long long total = 0;
        {
            scratch s;
            populate(s.work, before);
            run_setup how;
            how.args = args;
            how.env = fault_env(s.work);
            how.env.push_back({"FAULT_COUNT_FILE", s.root + "/counts"});
            const run_result r = run_with(s, kaldor, how);
            ASSERT_TRUE(exited(r, 0));
            total = read_counts(s.root + "/counts")["malloc"];
        }
        ASSERT_GT(total, 0) << "no allocation was counted";
        int refused = 0;
        for (long long k = 1; k <= total; ++k) {
            SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(total));
            scratch s;
            populate(s.work, before);
            run_setup how;
            how.args = args;
            how.env = fault_env(s.work);
            how.env.push_back({"FAULT_CALL", "malloc"});
            how.env.push_back({"FAULT_N", std::to_string(k)});
            const run_result r = run_with(s, kaldor, how);
            ASSERT_EQ(r.end.signal, 0) << visible(r.err);
            EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << visible(r.err);
            ASSERT_TRUE(r.out.starts_with(banner)) << visible(r.out);
            if (r.end.exit_code == 0) {
                EXPECT_TRUE(exited(r, 0));
                EXPECT_EQ(r.out, ref.out);
                continue;
            }
            EXPECT_TRUE(exited(r, 1));
            const std::string report_text = report("Out of memory", kaldor, "0008:0000");
            if (r.out.ends_with(report("Out of memory", kaldor, "0005:0002")) ||
                r.out.ends_with(report("Out of memory", kaldor, "0001:0001")) ||
                r.out.ends_with(report_text)) {
                ++refused;
                EXPECT_NE(r.err.find("Out of memory"), std::string::npos) << visible(r.err);
                if (r.out.size() == banner.size() + report_text.size()) {
                    EXPECT_EQ(snapshot(s.work), before) << "a file changed before any line";
                }
            } else {
                // The directory read's own allocation refused: the input is
                // not found, and nothing is touched.
                EXPECT_EQ(r.out, std::string(banner) + "IN.TXT not found\r\n");
                EXPECT_EQ(snapshot(s.work), before);
            }
        }
        EXPECT_GT(refused, 0) << "no refusal ended with Out of memory";
    }
#endif
}

// The same under a limit on the address space (ulimit -v): every limit
// gives either a clean run or the fatal report after the banner, or a
// process that the loader could not start at all.
TEST(Memory, AddressSpaceLimit)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves far more address space than any limit here";
#else
    if (const char* emulator = std::getenv("KALDOR_TESTS_EMULATED"))
        GTEST_SKIP() << "the programs run under " << emulator
                     << ": an address-space limit applies to the emulator's own mappings, not "
                        "to the program's";
    const std::string text = dos_text(300 * 1024);
    const reference ref = convert_cleanly(kaldor, text);
    int refused = 0;
    int clean = 0;
    // Steps of 256 KiB: the limits between a start with the banner and a
    // run with all its memory span less than a megabyte.
    for (long kb = 2048; kb <= 64 * 1024; kb += 256) {
        SCOPED_TRACE("limit " + std::to_string(kb) + " KiB");
        scratch s;
        const tree before = {{"IN.TXT", text}, {"OUT.TXT", "keep this\r\n"}};
        populate(s.work, before);
        run_setup how;
        how.args = {"IN.TXT", "OUT.TXT"};
        how.address_space_limit = kb * 1024;
        const run_result r = run_with(s, kaldor, how);
        ASSERT_EQ(r.end.signal, 0) << visible(r.err);
        EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << visible(r.err);
        if (!r.out.starts_with(banner)) {
            EXPECT_EQ(r.out, "") << "output without the banner";
            EXPECT_NE(r.end.exit_code, 0);
            EXPECT_EQ(snapshot(s.work), before);
            continue;
        }
        if (r.end.exit_code == 0) {
            ++clean;
            EXPECT_TRUE(exited(r, 0));
            EXPECT_EQ(r.out, ref.out);
            EXPECT_EQ(read_file(s.at("OUT.TXT")), ref.converted);
            continue;
        }
        EXPECT_TRUE(exited(r, 1));
        EXPECT_NE(r.out.find("Out of memory in line"), std::string::npos) << visible(r.out);
        EXPECT_NE(r.err.find("Out of memory"), std::string::npos) << visible(r.err);
        if (r.out.size() < banner.size() + 100) {
            EXPECT_EQ(snapshot(s.work), before) << "a file changed before any line";
        }
        ++refused;
    }
    EXPECT_GT(clean, 0);
    EXPECT_GT(refused, 0) << "no limit ended a run with Out of memory";
#endif
}

}  // namespace

namespace {

// A standard output that would block (every second write refused with
// EAGAIN, as from a non-blocking pipe whose reader is slow) loses nothing:
// every byte of the echo and the fatal report arrive.
TEST(StandardOutput, WouldBlockLosesNothing)
{
    const std::string text = dos_text(300 * 1024) + std::string(40000, 'q') + "\r\n";
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        scratch plain;
        write_file(plain.at("IN.TXT"), text);
        const run_result expected = run(plain, p, {"IN.TXT", "OUT.TXT"});
        ASSERT_TRUE(expected.out.ends_with(report("Illegal function call", p, "0003:0001")));
        scratch s;
        write_file(s.at("IN.TXT"), text);
        run_setup how;
        how.args = {"IN.TXT", "OUT.TXT"};
        how.env = fault_env(s.work);
        how.env.push_back({"FAULT_CALL", "stdout"});
        how.env.push_back({"FAULT_N", "1"});
        how.env.push_back({"FAULT_AFTER", "1"});
        how.env.push_back({"FAULT_ERRNO", "EAGAIN"});
        how.env.push_back({"FAULT_COUNT_FILE", s.root + "/counts"});
        const run_result r = run_with(s, p, how);
        EXPECT_EQ(r.out, expected.out);
        EXPECT_EQ(r.err, expected.err);
        EXPECT_EQ(r.end.exit_code, 1);
        EXPECT_GE(read_counts(s.root + "/counts")["injected"], 2) << "no write was refused";
    }
}

}  // namespace
