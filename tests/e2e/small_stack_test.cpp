// No large buffer lives on the stack: a run at `ulimit -s 16` (as sed and
// echo run) gives the same bytes as with the usual stack, in a conversion
// to a new file, in place, and in runs that end with a fatal report (which
// read the input again to find the failing line).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support.hpp"

namespace {

using namespace support;

struct stack_case {
    const char* title;
    tree before;
    std::vector<std::string> args;
};

// The run of p with args in a fresh directory holding before, its stack
// limited to stack_kb KiB by the shell that starts it (0: no limit set).
struct outcome {
    run_result r;
    tree after;
};

[[maybe_unused]] outcome run_with_stack(const program& p, const stack_case& c, int stack_kb)
{
    scratch s;
    populate(s.work, c.before);
    // Linux starts a program's stack up to 8 KiB below the top of its room,
    // at random, which takes up to half of a 16 KiB stack from any program
    // (sed at 16 KiB dies now and then for it). The shell is started
    // without that placement (setarch -R), which the programs inherit, so
    // that the limit measures the run's own frames, the same in every run.
    const program shell{p.name, "/usr/bin/setarch", p.module, p.full_rules};
    run_setup how;
    // The strings of the environment take room on the stack too, so the
    // program gets a small fixed one, whatever the test's own.
    const std::string start = "exec env -i PATH=/usr/bin:/bin \"$0\" \"$@\"";
    how.args = {"-R", "/bin/sh", "-c",
                stack_kb > 0 ? "ulimit -s " + std::to_string(stack_kb) + " && " + start : start,
                path_of(p)};
    how.args.insert(how.args.end(), c.args.begin(), c.args.end());
    outcome o;
    o.r = run_with(s, shell, how);
    o.after = snapshot(s.work);
    return o;
}

TEST(SmallStack, RunsAtSixteenKiBAsWithTheUsualStack)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' guard zones make every frame larger: a run under them needs "
                    "more than 16 KiB of stack, so this build does not test the small stack";
#else
    if (const char* emulator = std::getenv("KALDOR_TESTS_EMULATED"))
        GTEST_SKIP() << "the programs run under " << emulator
                     << ": a stack limit applies to the emulator's own stack, not to the program's";
    const std::string text = dos_text(300 * 1024);
    // A line of Unix line ends too long for the string memory: the report
    // finds its number by reading the input again.
    std::string unix_text;
    for (int i = 0; i < 4000; ++i)
        unix_text += "a Unix line of text\n";
    const std::vector<stack_case> cases = {
        {"a new file", {{"IN.TXT", text}}, {"IN.TXT", "OUT.TXT"}},
        {"in place", {{"IN.TXT", text}, {"IN.BAK", "old\r\n"}}, {"IN.TXT"}},
        {"an existing output", {{"IN.TXT", text}, {"OUT.TXT", "old\r\n"}}, {"IN.TXT", "OUT.TXT"}},
        {"a line too long", {{"UNIX.TXT", unix_text}}, {"UNIX.TXT", "OUT.TXT"}},
        {"an input not found", {}, {"MISSING.TXT", "OUT.TXT"}},
    };
    for (const program& p : both_programs) {
        for (const stack_case& c : cases) {
            SCOPED_TRACE(std::string(p.name) + ": " + c.title);
            const outcome usual = run_with_stack(p, c, 0);
            const outcome small = run_with_stack(p, c, 16);
            EXPECT_EQ(small.r.end.signal, 0) << "killed by signal " << small.r.end.signal;
            EXPECT_EQ(small.r.end.exit_code, usual.r.end.exit_code);
            EXPECT_EQ(small.r.out, usual.r.out);
            EXPECT_EQ(small.r.err, usual.r.err);
            EXPECT_EQ(small.after, usual.after);
        }
    }
#endif
}

}  // namespace
