// Two in-place runs on one file: a run that finds the input locked by
// another touches nothing, and a second run started while the first is held
// at one moment after another never leaves the file half-done.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <iterator>
#include <map>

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

// Text of about `size` bytes in lines that are all alike.
std::string large_text(std::size_t size)
{
    std::string t;
    for (int i = 0; t.size() < size; ++i)
        t += "Line " + std::to_string(i) + ":  \"quoted\"  <b>  \\Bbold\\b  text  here\r\n";
    return t;
}

// Where the first of two runs is held while the second runs: before it
// opens the input, before it opens the input again to lock it (where it
// looks whether the name still leads to the file it opened), at a read of
// the input (it holds the lock), or before it syncs its result (every line
// written).
struct held_at {
    const char* kind;
    int n;
};
constexpr held_at holds[] = {{"open", 1}, {"open", 2}, {"read", 1}, {"read", 5}, {"read", 9}, {"fsync", 1}};

// Two in-place runs on one large file, the second started while the first
// is held by the fault library at one moment of its run after another, with
// both programs: the second one either finds the first one's lock and
// touches nothing, or (when the first opens the file only after the
// replacement) converts the converted text as a later run would. The input's
// name always holds one whole text and nothing is left half-done.
TEST(InPlaceHostile, TwoRunsAtOnce)
{
    const std::string original = large_text(1u << 20);  // eight blocks of reads
    std::map<std::string, std::string> once;  // program name -> its conversion of the original
    for (const program& p : both_programs)
        once[p.name] = convert_cleanly(p, original).converted;
    int refused = 0;
    constexpr int tries = 12;
    for (int i = 0; i < tries; ++i) {
        const program& first = both_programs[static_cast<std::size_t>(i) % 2];
        const program& second = both_programs[static_cast<std::size_t>(i / 2) % 2];
        const held_at& at = holds[static_cast<std::size_t>(i) % std::size(holds)];
        SCOPED_TRACE("try " + std::to_string(i) + ": " + first.name + " held before " + at.kind + " " +
                     std::to_string(at.n) + ", then " + second.name);
        scratch s;
        write_file(s.at("WORK.TXT"), original);
        run_setup how;
        how.args = {"work.txt"};
        how.cwd = s.work;
        how.env = fault_env(s.work);
        how.env.emplace_back("FAULT_CALL", at.kind);
        how.env.emplace_back("FAULT_N", std::to_string(at.n));
        how.env.emplace_back("FAULT_STOP", "1");
        const held_run held = start_held(s, first, how, "first");
        ASSERT_TRUE(held.stopped);
        const int err_second = ::open((s.root + "/err2").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const int out_second = ::open((s.root + "/out2").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        run_setup then;
        then.args = how.args;
        then.cwd = s.work;
        then.stdout_fd = out_second;
        then.stderr_fd = err_second;
        const pid_t b = spawn(second, then);
        // The second run never waits for the first: it ends while the first
        // is held.
        const ending end_b = wait_bounded(b, 60000);
        const ending end_a = resume(held, 60000).end;
        for (const int fd : {err_second, out_second})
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
        EXPECT_TRUE(refusal(first, end_a, read_file(held.err_file))) << read_file(held.err_file);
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
            EXPECT_EQ(read_file(first_refused ? held.out_file : s.root + "/out2"),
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
