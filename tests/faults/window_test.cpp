// No window between a check and its act. An in-place run of `kaldor IN.TXT`
// is held by the fault library just before each of its calls, from the open
// of the input to its end (the stat calls among them, so also between the
// exchange and the check of what came out), and another program acts on the
// input there:
//
//  - save: a new version renamed over IN.TXT, as editors save;
//  - removal: IN.TXT removed;
//  - append: a line written to the end of the input's own file, through a
//    descriptor opened before the run (a program that keeps it open).
//
// The run is resumed, and its files, standard output, standard error and
// exit status are each exactly what the order of the replacement makes
// them. Where the host exchanges two names, a save or a removal at any
// moment is never lost, never put back and never moved into IN.BAK, and an
// append that lands before the check of what came out is seen (exit 1, the
// exchange undone); one that lands after it is in IN.BAK, which is that
// file. The same where the file system refuses the exchange (EINVAL, by the
// fault library) and in a build without the exchange (KALDOR_PORTABLE),
// except in the window those orders leave: between the last check of the
// input's name and the rename over it, a save is replaced and a removal put
// back.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <set>

#include "window.hpp"

namespace {

using namespace window;

// How the replacement goes: by exchange; with the exchange refused, so that
// the linked backup is followed by a rename after a last check; without the
// exchange at all (a link by name after a check, a last check, a rename).
enum class order { exchange, refused, portable };

// Where the held run stands, in the order of the run: the action lands
// before the call the run was held at.
enum class phase {
    before_open,          // the input not opened yet
    before_at_open,       // opened; its size and times not yet taken
    before_lock,          // not yet opened again for its lock
    converting,           // up to the check before anything is touched
    before_prelink_check, // (without the exchange) up to the check before the link by name
    before_link,          // up to the link of the backup
    before_exchange,      // linked, up to the exchange
    before_check,         // exchanged, up to the check of what came out
    after_check,          // the check passed
    before_last_check,    // linked, up to the last check before the rename
    window,               // after the last check, up to the rename
    after_rename,
};

// Places in the clean run's trace (indices; npos where there is none).
struct markers {
    std::size_t open, at_open, lock, last_read, early, prelink, link, exchange, check, last_check,
        rename;
};

markers markers_of(const std::vector<traced_call>& t, const std::string& dir)
{
    const std::string in = dir + "/IN.TXT", tmp = dir + "/IN.$$$";
    constexpr std::size_t none = std::string::npos;
    markers m{none, none, none, none, none, none, none, none, none, none, none};
    auto first = [&](std::size_t from, auto match) {
        for (std::size_t i = from == none ? 0 : from; i < t.size(); ++i)
            if (match(t[i]))
                return i;
        return none;
    };
    auto is = [](const traced_call& c, const char* kind, const std::string& path) {
        return c.kind == kind && c.path == path;
    };
    m.open = first(0, [&](const traced_call& c) { return is(c, "open", in); });
    m.lock = first(m.open + 1, [&](const traced_call& c) { return is(c, "open", in); });
    for (std::size_t i = m.open; i < m.lock; ++i)
        if (is(t[i], "stat", in))
            m.at_open = i;
    const std::size_t closed = first(m.lock, [&](const traced_call& c) { return is(c, "close", in); });
    for (std::size_t i = m.lock; i < closed; ++i)
        if (is(t[i], "read", in))
            m.last_read = i;
    const std::size_t synced = first(m.lock, [&](const traced_call& c) { return is(c, "fsync", tmp); });
    m.early = first(synced, [&](const traced_call& c) { return is(c, "stat", in); });
    m.link = first(m.early, [&](const traced_call& c) { return c.kind == "link"; });
    for (std::size_t i = m.early + 1; i < m.link; ++i)
        if (is(t[i], "stat", in))
            m.prelink = i;
    m.exchange = first(m.link, [&](const traced_call& c) { return c.kind == "exchange"; });
    if (m.exchange != none)
        m.check = first(m.exchange, [&](const traced_call& c) { return is(c, "stat", tmp); });
    m.last_check = first(m.link, [&](const traced_call& c) { return is(c, "stat", in); });
    m.rename = first(m.link, [&](const traced_call& c) { return c.kind == "rename" && c.path == tmp; });
    return m;
}

phase phase_of(std::size_t i, const markers& m, order o)
{
    if (i <= m.open)
        return phase::before_open;
    if (i <= m.at_open)
        return phase::before_at_open;
    if (i <= m.lock)
        return phase::before_lock;
    if (i <= m.early)
        return phase::converting;
    if (o == order::portable && i <= m.prelink)
        return phase::before_prelink_check;
    if (i <= m.link)
        return phase::before_link;
    if (o == order::exchange) {
        if (i <= m.exchange)
            return phase::before_exchange;
        return i <= m.check ? phase::before_check : phase::after_check;
    }
    if (i <= m.last_check)
        return phase::before_last_check;
    return i <= m.rename ? phase::window : phase::after_rename;
}

outcome expected(const lines& l, phase p, action a, bool read_after)
{
    const texts& t = the_texts();
    const std::string& conv = t.of_original.converted;
    const std::string& shown = t.of_original.out;
    const std::string in_after = a == action::save ? newer : t.appended;
    auto with_input = [&](tree files) {
        if (a != action::removal)
            files["IN.TXT"] = in_after;
        return files;
    };
    const tree old_only = l.had_old_backup ? tree{{"IN.BAK", old_backup}} : tree{};
    // Ended as after a changed input, the converted text in IN.$$$.
    auto changed = [&](tree files, const std::string& clause, const reference& r = {}) {
        const reference& read = r.out.empty() ? t.of_original : r;
        files["IN.$$$"] = read.converted;
        return outcome{1, read.out, l.changed(l.converted() + clause), with_input(files)};
    };
    const tree kept{{"IN.BAK", t.original}};
    switch (p) {
    case phase::before_open:
        if (a == action::removal)
            return {1, std::string(banner) + "IN.TXT not found\r\n",
                    "kaldor: IN.TXT: not found: no such file\n", old_only};
        if (a == action::save)
            return {0, t.of_newer.out, "", {{"IN.TXT", t.of_newer.converted}, {"IN.BAK", newer}}};
        return {0, t.of_appended.out, "", {{"IN.TXT", t.of_appended.converted}, {"IN.BAK", t.appended}}};
    case phase::before_at_open:
    case phase::before_lock:
        if (a == action::save)
            return {1, std::string(banner) + report("Permission denied", kaldor, "0005:0002"),
                    "kaldor: " + l.s.at("IN.TXT") +
                        ": cannot create: another file took its name after the run opened it "
                        "(another program saved or replaced it), so nothing was changed\n",
                    with_input(old_only)};
        if (a == action::removal)
            return {1, std::string(banner) + report("Path not found", kaldor, "0005:0002"),
                    "kaldor: " + l.s.at("IN.TXT") +
                        ": cannot create: it was removed after the run opened it, so nothing "
                        "was changed\n",
                    old_only};
        // Its size is taken after an append here: all of it is converted.
        if (p == phase::before_at_open)
            return {0, t.of_appended.out, "", {{"IN.TXT", t.of_appended.converted}, {"IN.BAK", t.appended}}};
        return changed(old_only, "", t.of_appended);
    case phase::converting:
        // An append before the last read is read with the rest.
        return changed(old_only, "", a == action::append && read_after ? t.of_appended : reference{});
    case phase::before_prelink_check:
        return changed({}, l.backup_deleted());
    case phase::before_link:
        // A save by rename leaves the file read without a name, so that it
        // cannot be linked even through the descriptor; linked by name
        // (without the exchange), the backup would be the saved version.
        // After an append the backup is the input's own file, which is no
        // backup, so it goes again.
        return changed({}, l.backup_deleted());
    case phase::before_exchange:
    case phase::before_last_check:
        if (a == action::append)
            return changed({}, l.backup_deleted());
        return changed(kept, l.backup_kept());
    case phase::before_check:
        // The converted text has the input's name: a save or a removal now
        // meets it, and the file read is the backup.
        if (a == action::append)
            return changed({}, l.backup_deleted());
        return {0, shown, "", with_input(kept)};
    case phase::window:
        // The window without the exchange: the rename replaces a save and
        // puts back a removed input.
        return {0, shown, "", {{"IN.TXT", conv}, {"IN.BAK", a == action::append ? t.appended : t.original}}};
    case phase::after_check:
    case phase::after_rename:
        if (a == action::append)
            return {0, shown, "", {{"IN.TXT", conv}, {"IN.BAK", t.appended}}};
        return {0, shown, "", with_input(kept)};
    }
    return {};
}

struct setup_case {
    const char* name;
    bool old_backup;
    bool refuse_exchange;  // the file system refuses it (EINVAL)
};

void PrintTo(const setup_case& c, std::ostream* os) { *os << c.name; }

class Window : public ::testing::TestWithParam<setup_case> {};

TEST_P(Window, ActsAtEveryCallOfTheRun)
{
    const setup_case& c = GetParam();
    scratch s;
    env_list env = fault_env(s.work);
    if (c.refuse_exchange)
        env.emplace_back("FAULT_ALWAYS", "exchange:EINVAL");
    prepare(s, c.old_backup);
    run_setup clean;
    clean.args = {"IN.TXT"};
    clean.env = env;
    clean.env.emplace_back("FAULT_TRACE", s.root + "/trace");
    ASSERT_TRUE(exited(run_with(s, kaldor, clean), 0));
    const std::vector<traced_call> trace = read_trace(s.root + "/trace");
    const markers m = markers_of(trace, s.work);
    const order o = !KALDOR_TESTS_EXCHANGE ? order::portable
                    : c.refuse_exchange    ? order::refused
                                           : order::exchange;
    ASSERT_NE(m.link, std::string::npos);
    if (o == order::exchange)
        ASSERT_NE(m.check, std::string::npos) << "no check after the exchange";
    else
        ASSERT_NE(m.rename, std::string::npos) << "no rename after the last check";
    const lines l{s, c.old_backup};
    std::set<phase> seen;
    for (std::size_t i = m.open; i < trace.size(); ++i) {
        seen.insert(phase_of(i, m, o));
        for (const action a : actions) {
            const traced_call& call = trace[i];
            SCOPED_TRACE(std::string(name_of(a)) + " just before " + call.kind + " call " +
                         std::to_string(call.n) + " (" + call.path + ")");
            prepare(s, c.old_backup);
            const int append_fd = ::open(s.at("IN.TXT").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            env_list held = env;
            held.emplace_back("FAULT_STOPS", call.kind + ":" + std::to_string(call.n));
            const run_result r = run_acting(s, held, {a}, append_fd);
            ::close(append_fd);
            expect_outcome(s, r, expected(l, phase_of(i, m, o), a, i <= m.last_read));
            if (HasFailure())
                return;
        }
    }
    // Every moment of the order was met.
    const std::set<phase> common{phase::before_open, phase::before_at_open, phase::before_lock,
                                 phase::converting, phase::before_link};
    std::set<phase> all = common;
    if (o == order::exchange)
        all.insert({phase::before_exchange, phase::before_check, phase::after_check});
    else
        all.insert({phase::before_last_check, phase::window, phase::after_rename});
    if (o == order::portable)
        all.insert(phase::before_prelink_check);
    EXPECT_EQ(seen, all);
    RecordProperty("stops", static_cast<int>(trace.size() - m.open));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Window,
    ::testing::Values(setup_case{"InPlace", false, false},
                      setup_case{"InPlaceWithOldBackup", true, false},
                      setup_case{"ExchangeRefused", true, true}),
    [](const ::testing::TestParamInfo<setup_case>& info) { return std::string(info.param.name); });

}  // namespace
