// The undo of the exchange, held at each of its calls. Where the host
// exchanges two names, a save renamed over the input after the backup link
// (or an append to the input's own file there) makes what comes out of the
// exchange another file than the one read, and the run exchanges the names
// back. The run is held a second time just before each call from the
// exchange to its end: before the check of what came out, before the undo,
// between the undo and its own check, before the removal of a backup link
// that leads to the input's file, and on to the line on standard error; and
// another program acts once more (a second save, a removal, a second
// append). Each ending is exact: the newest save stays under IN.TXT, a
// removal is never undone, the file read is kept under IN.BAK unless it is
// the input's own file, and the line says where the converted text is, or
// that it was not kept.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <set>

#include "window.hpp"

namespace {

using namespace window;

// Where the second stop stands on the way back.
enum class stretch {
    before_undo,       // the check of what came out and the undo still to come
    before_look,       // undone; the look at the backup link still to come
    after_look,        // the backup link judged (and removed where it is the input's)
};

outcome expected(const lines& l, action first, stretch at, action second)
{
    const texts& t = the_texts();
    const std::string& conv = t.of_original.converted;
    const std::string& shown = t.of_original.out;
    auto ended = [&](tree files, const std::string& clauses) {
        return outcome{1, shown, l.changed(clauses), std::move(files)};
    };
    if (first == action::save) {
        // After the exchange: IN.TXT the converted text, IN.$$$ the save,
        // IN.BAK the file read.
        if (at == stretch::before_undo) {
            // Another save or a removal meets the converted text under
            // IN.TXT; the first save stays in IN.$$$, which the line says.
            if (second == action::save)
                return ended({{"IN.TXT", newest}, {"IN.$$$", newer}, {"IN.BAK", t.original}},
                             l.not_kept() + l.other_in_temporary() + l.backup_kept());
            if (second == action::removal)
                return ended({{"IN.$$$", newer}, {"IN.BAK", t.original}},
                             l.not_kept() + l.other_in_temporary() + l.backup_kept());
        }
        if (second == action::save)
            return ended({{"IN.TXT", newest}, {"IN.$$$", conv}, {"IN.BAK", t.original}},
                         l.converted() + l.backup_kept());
        if (second == action::removal)
            return ended({{"IN.$$$", conv}, {"IN.BAK", t.original}}, l.converted() + l.backup_kept());
        return ended({{"IN.TXT", newer}, {"IN.$$$", conv}, {"IN.BAK", t.appended}},
                     l.converted() + l.backup_kept());
    }
    // After the exchange: IN.TXT the converted text, IN.$$$ and IN.BAK the
    // file read with the line appended.
    if (second == action::append || at == stretch::after_look) {
        const tree files = second == action::save      ? tree{{"IN.TXT", newer}, {"IN.$$$", conv}}
                           : second == action::removal ? tree{{"IN.$$$", conv}}
                                                       : tree{{"IN.TXT", t.appended_twice}, {"IN.$$$", conv}};
        return ended(files, l.converted());
    }
    if (at == stretch::before_undo) {
        if (second == action::save)
            return ended({{"IN.TXT", newer}, {"IN.$$$", t.appended}, {"IN.BAK", t.appended}},
                         l.not_kept() + l.backup_kept());
        return ended({{"IN.$$$", t.appended}, {"IN.BAK", t.appended}}, l.not_kept() + l.backup_kept());
    }
    if (second == action::save)
        return ended({{"IN.TXT", newer}, {"IN.$$$", conv}, {"IN.BAK", t.appended}},
                     l.converted() + l.backup_kept());
    return ended({{"IN.$$$", conv}, {"IN.BAK", t.appended}}, l.converted() + l.backup_kept());
}

class UndoWindow : public ::testing::TestWithParam<action> {};

TEST_P(UndoWindow, ActsAgainAtEveryCallOfTheUndo)
{
    if (!KALDOR_TESTS_EXCHANGE)
        GTEST_SKIP() << "this build has no exchange of names, so there is no exchange to undo";
    const action first = GetParam();
    scratch s;
    const env_list env = fault_env(s.work);
    const std::string first_stop = "exchange:1";  // the backup is linked; the names not yet exchanged

    // The run that undoes its exchange, traced.
    prepare(s, false);
    int append_fd = ::open(s.at("IN.TXT").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    env_list traced = env;
    traced.emplace_back("FAULT_STOPS", first_stop);
    traced.emplace_back("FAULT_TRACE", s.root + "/trace");
    const run_result undone = run_acting(s, traced, {first}, append_fd);
    ::close(append_fd);
    ASSERT_TRUE(exit_status(undone.end, 1));
    const std::vector<traced_call> trace = read_trace(s.root + "/trace");
    const std::string in = s.at("IN.TXT"), bak = s.at("IN.BAK");
    std::vector<std::size_t> exchanges;
    for (const traced_call& c : trace)
        if (c.kind == "exchange" && c.result != "stop")
            exchanges.push_back(c.seq);
    ASSERT_EQ(exchanges.size(), 2u) << "the exchange was not undone";
    std::size_t look = trace.size();  // the look at IN.TXT after the one at IN.BAK, past the undo
    for (std::size_t i = exchanges[1], seen_backup = 0; i < trace.size() && look == trace.size(); ++i) {
        seen_backup = seen_backup || (trace[i].kind == "stat" && trace[i].path == bak);
        if (seen_backup && trace[i].kind == "stat" && trace[i].path == in)
            look = i;
    }
    ASSERT_LT(look, trace.size());

    const lines l{s, false};
    std::set<stretch> seen;
    for (std::size_t j = exchanges[0] + 1; j < trace.size(); ++j) {
        const traced_call& call = trace[j];
        const stretch at = j <= exchanges[1] ? stretch::before_undo
                           : j <= look        ? stretch::before_look
                                              : stretch::after_look;
        seen.insert(at);
        for (const action second : actions) {
            SCOPED_TRACE(std::string(name_of(first)) + " before the exchange, then " +
                         name_of(second) + " just before " + call.kind + " call " +
                         std::to_string(call.n) + " (" + call.path + ")");
            prepare(s, false);
            append_fd = ::open(s.at("IN.TXT").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            env_list held = env;
            held.emplace_back("FAULT_STOPS", first_stop + "," + call.kind + ":" + std::to_string(call.n));
            const run_result r = run_acting(s, held, {first, second}, append_fd);
            ::close(append_fd);
            expect_outcome(s, r, expected(l, first, at, second));
            if (HasFailure())
                return;
        }
    }
    EXPECT_EQ(seen, (std::set<stretch>{stretch::before_undo, stretch::before_look, stretch::after_look}));
}

INSTANTIATE_TEST_SUITE_P(Faults, UndoWindow, ::testing::Values(action::save, action::append),
                         [](const ::testing::TestParamInfo<action>& info) {
                             return std::string(info.param == action::save ? "AfterASave"
                                                                           : "AfterAnAppend");
                         });

}  // namespace
