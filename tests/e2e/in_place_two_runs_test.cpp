// Two in-place runs on one file: a run that finds the input locked by
// another touches nothing, and two runs started a moment apart again and
// again never leave the file half-done.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "sample.hpp"
#include "support.hpp"

namespace {

using namespace support;
using namespace sample;

// A run that finds the input locked by another in-place run touches nothing.
TEST(InPlaceHostile, LockedInputIsRefused)
{
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        scratch s;
        write_file(s.at("NOTES.TXT"), source);
        write_file(s.at("NOTES.BAK"), "older\r\n");
        const int held = ::open(s.at("NOTES.TXT").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        const tree before = snapshot(s.work);
        const run_result r = run(s, p, {"notes.txt"});
        EXPECT_TRUE(exited(r, 1));
        EXPECT_EQ(r.out, std::string(banner) + report("Permission denied", p, "0005:0002"));
        EXPECT_EQ(snapshot(s.work), before);
        ::close(held);
        // Once the lock is gone the same run goes through.
        const run_result again = run(s, p, {"notes.txt"});
        EXPECT_TRUE(exited(again, 0));
        EXPECT_EQ(snapshot(s.work), (tree{{"NOTES.TXT", converted}, {"NOTES.BAK", source}}));
    }
}

// Text of about `size` bytes in lines that are all alike, so that the two
// runs below keep the pace that their timing was chosen for.
std::string large_text(std::size_t size)
{
    std::string t;
    for (int i = 0; t.size() < size; ++i)
        t += "Line " + std::to_string(i) + ":  \"quoted\"  <b>  \\Bbold\\b  text  here\r\n";
    return t;
}

// Two in-place runs on one large file, started a moment apart again and
// again, with both programs: the second one either finds the first one's
// lock and touches nothing, or (when it opens the file only after the
// replacement) converts the converted text as a later run would. The input's
// name always holds one whole text and nothing is left half-done.
TEST(InPlaceHostile, TwoRunsAtOnce)
{
    const std::string original = large_text(6u << 20);
    std::map<std::string, std::string> once;  // program name -> its conversion of the original
    for (const program& p : both_programs)
        once[p.name] = convert_cleanly(p, original).converted;
    std::mt19937 random(12345);
    int refused = 0;
    constexpr int tries = 12;
    for (int i = 0; i < tries; ++i) {
        const program& first = both_programs[static_cast<std::size_t>(i) % 2];
        const program& second = both_programs[static_cast<std::size_t>(i / 2) % 2];
        SCOPED_TRACE("try " + std::to_string(i) + ": " + first.name + " then " + second.name);
        scratch s;
        write_file(s.at("WORK.TXT"), original);
        run_setup how;
        how.args = {"work.txt"};
        const int err_first = ::open((s.root + "/err1").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const int err_second = ::open((s.root + "/err2").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const int out_first = ::open((s.root + "/out1").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const int out_second = ::open((s.root + "/out2").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        how.cwd = s.work;
        how.stdout_fd = out_first;
        how.stderr_fd = err_first;
        const pid_t a = spawn(first, how);
        // The pause only spreads the second run's start over the first
        // run; it decides nothing: every order the two runs can take is an
        // outcome checked exactly below. Each such moment is also held
        // deterministically, with the fault library, in the window and
        // reasons tests (tests/faults).
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
        how.stdout_fd = out_second;
        how.stderr_fd = err_second;
        const pid_t b = spawn(second, how);
        const ending end_a = wait_bounded(a, 60000);
        const ending end_b = wait_bounded(b, 60000);
        for (const int fd : {err_first, err_second, out_first, out_second})
            ::close(fd);
        ASSERT_TRUE(end_a.exit_code >= 0 && end_b.exit_code >= 0);
        // A refused run says so on standard error; a run that converted, nothing.
        // The run that met the lock names the input it found locked; one that
        // opened the input just before the other's replacement finds another
        // file under its name when it takes the lock, and says that.
        const std::string locked =
            s.at("WORK.TXT") + ": cannot create: another run or program holds a lock on it";
        const std::string replaced =
            s.at("WORK.TXT") + ": cannot create: another file took its name after the run "
                               "opened it (another program saved or replaced it), so nothing was "
                               "changed";
        const auto refusal = [&](const program& p, const ending& e, const std::string& err) {
            return e.exit_code == 0 ? err.empty()
                                    : err == error_line(p, locked) || err == error_line(p, replaced);
        };
        EXPECT_TRUE(refusal(first, end_a, read_file(s.root + "/err1"))) << read_file(s.root + "/err1");
        EXPECT_TRUE(refusal(second, end_b, read_file(s.root + "/err2"))) << read_file(s.root + "/err2");
        const tree left = snapshot(s.work);
        // Whichever run took the lock first converts; the other, if it met
        // the lock, touched nothing.
        const bool first_refused = end_a.exit_code == 1;
        const bool second_refused = end_b.exit_code == 1;
        EXPECT_FALSE(first_refused && second_refused) << "both runs were refused";
        if (first_refused || second_refused) {
            ++refused;
            const program& winner = first_refused ? second : first;
            const program& loser = first_refused ? first : second;
            EXPECT_EQ((first_refused ? end_b : end_a).exit_code, 0);
            EXPECT_EQ(read_file(s.root + (first_refused ? "/out1" : "/out2")),
                      std::string(banner) + report("Permission denied", loser, "0005:0002"));
            EXPECT_TRUE(left == (tree{{"WORK.TXT", once[winner.name]}, {"WORK.BAK", original}}))
                << "files left: " << left.size();
        } else {
            // One run opened the file only after the other's replacement: a
            // run on the converted text, in one order or the other.
            const tree first_then_second{
                {"WORK.TXT", convert_cleanly(second, once[first.name]).converted},
                {"WORK.BAK", once[first.name]}};
            const tree second_then_first{
                {"WORK.TXT", convert_cleanly(first, once[second.name]).converted},
                {"WORK.BAK", once[second.name]}};
            EXPECT_TRUE(left == first_then_second || left == second_then_first)
                << "files left: " << left.size();
        }
        if (HasFailure())
            return;
    }
    EXPECT_GT(refused, 0) << "no second run overlapped the first: nothing was tested";
}

}  // namespace
