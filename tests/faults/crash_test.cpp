// Crash consistency of the in-place replacement: a run of `kaldor IN.TXT` is
// held by the injection library's stop and killed with SIGKILL, at reads and
// writes spread over a multi-megabyte conversion and just before and just
// after every host call of a smaller one, and the directory must then still
// hold the text:
//
//  - IN.TXT is never missing: it holds the original bytes or the whole
//    converted text;
//  - when it holds the converted text, IN.BAK holds the original;
//  - IN.BAK, if present, holds the original (or the older backup that was
//    there before the run);
//  - IN.$$$, if present, holds the beginning of the converted text, or the
//    original where IN.BAK holds it too (after the exchange, the temporary
//    name is a second name of the backup until it is removed): the former
//    text is never only under IN.$$$;
//  - no other file is there.
//
// Where the input gets no second link, two more states are accepted, each
// with the original still under IN.TXT: the converted text waiting under
// IN.BAK for the exchange, and (where there is no exchange) IN.BAK holding
// the beginning of the original while the backup is copied.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "support.hpp"

namespace {

using namespace support;

const std::string older_backup = "An older backup\r\n";

struct kill_state_rules {
    bool old_backup = false;       // an older IN.BAK was there before the run
    bool copied_backup = false;    // the backup is a copy, which may be under way
    bool exchange = false;         // the converted text may wait under IN.BAK for the exchange
};

void expect_consistent(const std::string& dir, const std::string& original,
                       const std::string& converted, kill_state_rules rules)
{
    for (const std::string& name : list_dir(dir)) {
        EXPECT_TRUE(name == "IN.TXT" || name == "IN.BAK" || name == "IN.$$$")
            << "unexpected file " << name;
    }
    const auto in = read_if_present(dir + "/IN.TXT");
    const auto bak = read_if_present(dir + "/IN.BAK");
    const auto tmp = read_if_present(dir + "/IN.$$$");
    if (bak && rules.exchange && *bak == converted) {
        // Between taking the backup name and the exchange: the input's
        // name still holds the original.
        EXPECT_EQ(in, original) << "the converted text waits under IN.BAK but IN.TXT changed";
        EXPECT_FALSE(tmp.has_value()) << "IN.$$$ and IN.BAK both there";
        return;
    }
    if (bak && rules.copied_backup && *bak != original) {
        // The copy is being made: the input's name still holds the original.
        EXPECT_TRUE(bak->size() < original.size() && original.compare(0, bak->size(), *bak) == 0)
            << "IN.BAK is not the beginning of the original";
        EXPECT_EQ(in, original) << "the backup copy is unfinished but IN.TXT changed";
        return;
    }
    if (bak) {
        EXPECT_TRUE(*bak == original || (rules.old_backup && *bak == older_backup))
            << "IN.BAK holds " << bak->size() << " other bytes";
    }
    if (tmp && *tmp == original && original != converted) {
        EXPECT_EQ(bak, original) << "the former text is only under IN.$$$";
        EXPECT_EQ(in, converted) << "IN.$$$ holds the original but IN.TXT is not converted";
    } else if (tmp) {
        EXPECT_TRUE(tmp->size() <= converted.size() &&
                    converted.compare(0, tmp->size(), *tmp) == 0)
            << "IN.$$$ is not the beginning of the converted text";
    }
    if (in) {
        EXPECT_TRUE(*in == original || *in == converted)
            << "IN.TXT holds " << in->size() << " bytes that are neither text";
        if (*in == converted) {
            EXPECT_EQ(bak, original) << "the converted text is in place but the backup is not";
        }
    } else {
        ADD_FAILURE() << "IN.TXT is missing";
    }
}

// Runs `how` held by the fault library just before or just after
// (`when`) the n-th call of `kind`, and kills it there with SIGKILL.
// Returns whether the run stopped at that point.
bool killed_at(run_setup how, const std::string& kind, long n, const char* when)
{
    how.env.emplace_back("FAULT_CALL", kind);
    how.env.emplace_back("FAULT_N", std::to_string(n));
    how.env.emplace_back("FAULT_STOP", when);
    const pid_t pid = spawn(kaldor, how);
    const ending w = wait_for_stop(pid, 30000);
    if (w.stopped)
        kill_and_reap(pid);
    return w.stopped;
}

// Kills at planned points spread over a large run: the clean run's trace
// lists every read and write of the conversion, and forty of them, evenly
// spread from the first to the last, each just before or just after the
// call in turn, are points where the fault library holds the run (FAULT_STOP)
// to be killed. Every one of them must land, and the directory must hold
// the text after each kill.
TEST(Crash, KilledAtSpreadMomentsOfALargeRun)
{
#if KALDOR_SANITIZED
    // The instrumented program is several times slower; a smaller input keeps
    // the forty kills within seconds while each run still takes many blocks.
    const std::size_t size = 2u << 20;
#else
    const std::size_t size = 8u << 20;
#endif
    const std::string original = dos_text(size);
    scratch work;
    write_file(work.at("IN.TXT"), original);
    const std::string trace_file = work.root + "/clean-trace";
    run_setup how;
    how.args = {"IN.TXT"};
    how.cwd = work.work;
    how.env = fault_env(work.work);
    how.env.emplace_back("FAULT_TRACE", trace_file);
    const ending w = wait_bounded(spawn(kaldor, how), 60000);
    ASSERT_TRUE(exit_status(w, 0));
    const std::string converted = read_file(work.at("IN.TXT"));
    ASSERT_NE(converted, original);
    ASSERT_EQ(read_file(work.at("IN.BAK")), original);

    std::vector<traced_call> moves;  // the reads and writes of the conversion, in order
    for (const traced_call& c : read_trace(trace_file))
        if (c.kind == "read" || c.kind == "write")
            moves.push_back(c);
    ASSERT_GE(moves.size(), 20u) << "the run should take many blocks each way";
    const std::size_t kills = std::min<std::size_t>(40, moves.size());
    std::size_t landed = 0;
    for (std::size_t i = 0; i < kills; ++i) {
        const traced_call& at = moves[i * (moves.size() - 1) / (kills - 1)];
        const char* when = i % 2 == 0 ? "before" : "after";
        SCOPED_TRACE("kill " + std::to_string(i) + " " + when + " " + at.kind + " call " +
                     std::to_string(at.n));
        clear_dir(work.work);
        write_file(work.at("IN.TXT"), original);
        run_setup stopping = how;
        stopping.env = fault_env(work.work);
        const bool stopped = killed_at(stopping, at.kind, at.n, when);
        EXPECT_TRUE(stopped) << "the run did not stop at its planned point";
        landed += stopped;
        expect_consistent(work.work, original, converted, {});
        if (HasFailure())
            return;
    }
    EXPECT_EQ(landed, kills);
}

// no_links: link is refused (protected hard links), so the exchange is used,
// or the backup is a copy where the host has no exchange;
// no_exchange: the file system refuses the exchange as unsupported (EINVAL),
// so the linked backup is followed by a rename after a last check;
// no_links_no_exchange: neither, so the backup is a copy.
enum class setup { plain, old_backup, no_links, no_exchange, no_links_no_exchange };

struct stop_case {
    setup how;
    const char* name;
};

void PrintTo(const stop_case& c, std::ostream* os) { *os << c.name; }

class KilledBeforeEveryCall : public ::testing::TestWithParam<stop_case> {};

TEST_P(KilledBeforeEveryCall, LeavesTheTextWhole)
{
    const setup how = GetParam().how;
    // Output of more than two 512 KiB blocks, so that writes stand within
    // the lines too.
    const std::string original = dos_text(1300 * 1024);
    scratch s;
    auto prepare = [&] {
        clear_dir(s.work);
        write_file(s.at("IN.TXT"), original);
        if (how == setup::old_backup)
            write_file(s.at("IN.BAK"), older_backup);
    };
    auto env_for = [&] {
        env_list env = fault_env(s.work);
        if (how == setup::no_links)
            env.emplace_back("FAULT_ALWAYS", "link:EPERM");
        if (how == setup::no_exchange)
            env.emplace_back("FAULT_ALWAYS", "exchange:EINVAL");
        if (how == setup::no_links_no_exchange)
            env.emplace_back("FAULT_ALWAYS", "link:EPERM,exchange:EINVAL");
        env.emplace_back("FAULT_COUNT_FILE", s.root + "/counts");
        return env;
    };

    prepare();
    run_setup clean_run;
    clean_run.args = {"IN.TXT"};
    clean_run.env = env_for();
    const run_result clean = run_with(s, kaldor, clean_run);
    ASSERT_TRUE(exited(clean, 0));
    const std::string converted = read_file(s.at("IN.TXT"));
    ASSERT_EQ(read_file(s.at("IN.BAK")), original);
    const auto counts = read_counts(s.root + "/counts");

    const bool no_links = how == setup::no_links || how == setup::no_links_no_exchange;
    const kill_state_rules rules{how == setup::old_backup,
                                 how == setup::no_links_no_exchange ||
                                     (no_links && !KALDOR_TESTS_EXCHANGE),
                                 no_links && KALDOR_TESTS_EXCHANGE};
    for (const char* kind : {"open", "read", "write", "fsync", "close", "rename", "link",
                             "unlink", "ftruncate", "fchmod", "exchange", "flock", "fchown",
                             "stat", "opendir", "fcntl", "getcwd", "xattr"}) {
        const long calls = counts.count(kind) ? static_cast<long>(counts.at(kind)) : 0;
        for (long n = 1; n <= calls; ++n) {
            for (const char* when : {"before", "after"}) {
                SCOPED_TRACE(std::string("killed ") + when + " " + kind + " call " +
                             std::to_string(n) + " of " + std::to_string(calls));
                prepare();
                run_setup stopping;
                stopping.args = {"IN.TXT"};
                stopping.cwd = s.work;
                stopping.env = env_for();
                EXPECT_TRUE(killed_at(stopping, kind, n, when)) << "the run did not stop at the call";
                expect_consistent(s.work, original, converted, rules);
                if (HasFailure())
                    return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Crash, KilledBeforeEveryCall,
                         ::testing::Values(stop_case{setup::plain, "InPlace"},
                                           stop_case{setup::old_backup, "InPlaceWithOldBackup"},
                                           stop_case{setup::no_links, "InPlaceWithoutHardLinks"},
                                           stop_case{setup::no_exchange, "InPlaceWithoutExchange"},
                                           stop_case{setup::no_links_no_exchange,
                                                     "InPlaceWithoutLinksOrExchange"}),
                         [](const ::testing::TestParamInfo<stop_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
