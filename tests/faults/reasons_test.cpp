// The reason on standard error is the one the host gave for the call that
// failed: a table of in-place runs, each with a call the fault library makes
// fail with a host error, or with another program acting while the run is
// held, and the exact line each ends with. A lock is named only where one is
// held; an input replaced or removed says so; a backup name that another
// program takes after the run looked at it says so.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "window.hpp"

namespace {

using namespace window;

const std::string stale = "A stale temporary file\r\n";
const std::string theirs = "Another program's IN.BAK\r\n";

// A call of the run: the which-th call of kind on the file name of the work
// directory, counted from the first call of the kind after where it is set.
struct call {
    const char* kind = nullptr;
    const char* on = "";
    int which = 1;
    const char* after = nullptr;
};

struct reason_case {
    const char* title;
    bool stale_temporary = false;  // a stale IN.$$$ (a regular file) is there
    call failing{};                // the call that fails ...
    const char* errno_name = "";   // ... with this errno
    const char* always = "";       // FAULT_ALWAYS
    call held{};                   // where the run is held while another program acts
    void (*acting)(const scratch& s) = nullptr;
    bool needs_exchange = false;   // only where the host exchanges names
    const char* report = nullptr;  // the fatal report's message; nullptr: the run's echo only
    // The line after "kaldor: ". {in}, {tmp} and {bak} stand for the quoted
    // host paths, {IN} for the input's host path as the fatal report's line
    // names it; {C} in files for the converted text, {R} for the original.
    const char* err;
    tree files;
};

std::string with_names(std::string text, const scratch& s)
{
    const std::pair<std::string, std::string> names[] = {
        {"{in}", quoted_name(s.at("IN.TXT"))}, {"{tmp}", quoted_name(s.at("IN.$$$"))},
        {"{bak}", quoted_name(s.at("IN.BAK"))}, {"{IN}", s.at("IN.TXT")},
        {"{C}", the_texts().of_original.converted}, {"{R}", the_texts().original}};
    for (const auto& [key, value] : names)
        for (std::size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), value);
    return text;
}

void save(const scratch& s) { act(s, action::save, -1); }
void remove_input(const scratch& s) { act(s, action::removal, -1); }
void take_backup_name(const scratch& s) { write_file(s.at("IN.BAK"), theirs); }
void remove_temporary(const scratch& s) { ASSERT_EQ(::unlink(s.at("IN.$$$").c_str()), 0); }

const reason_case cases[] = {
    {"the temporary file on a read-only file system", false, {"open", "IN.$$$"}, "EROFS", "", {},
     nullptr, false, "Permission denied", "'IN.$$$': cannot create: Read-only file system",
     {{"IN.TXT", "{R}"}}},
    {"the temporary file in a directory the user may not write", false, {"open", "IN.$$$"},
     "EACCES", "", {}, nullptr, false, "Path/File access error",
     "'IN.$$$': cannot create: Permission denied", {{"IN.TXT", "{R}"}}},
    {"the temporary file on a file system without a free inode", false, {"open", "IN.$$$"},
     "ENOSPC", "", {}, nullptr, false, "Too many files",
     "'IN.$$$': cannot create: No space left on device", {{"IN.TXT", "{R}"}}},
    {"a stale IN.$$$ that cannot be opened to test its lock", true, {"open", "IN.$$$"}, "EACCES",
     "", {}, nullptr, false, "Permission denied",
     "'IN.$$$': cannot create: {tmp} cannot be opened to test its lock, so another run may still "
     "be using it; if none is, remove it: rm -f {tmp}",
     {{"IN.TXT", "{R}"}, {"IN.$$$", stale}}},
    {"a stale IN.$$$ whose lock cannot be tested for want of descriptors", true,
     {"open", "IN.$$$"}, "EMFILE", "", {}, nullptr, false, "Permission denied",
     "'IN.$$$': cannot create: Too many open files", {{"IN.TXT", "{R}"}, {"IN.$$$", stale}}},
    {"a stale IN.$$$ in a directory the user may not write", true, {"unlink", "IN.$$$"},
     "EACCES", "", {}, nullptr, false, "Path/File access error",
     "'IN.$$$': cannot create: Permission denied", {{"IN.TXT", "{R}"}, {"IN.$$$", stale}}},
    {"the input replaced between its open and the lock", false, {}, "", "", {"open", "IN.TXT", 2},
     save, false, "Permission denied",
     "{IN}: cannot create: another file took its name after the run opened it (another program "
     "saved or replaced it), so nothing was changed",
     {{"IN.TXT", newer}}},
    {"the input removed between its open and the lock", false, {}, "", "", {"open", "IN.TXT", 2},
     remove_input, false, "Path not found",
     "{IN}: cannot create: it was removed after the run opened it, so nothing was changed", {}},
    {"the input replaced just before the backup link, which finds no file (ENOENT)", false, {},
     "", "", {"link", "IN.TXT"}, save, false, nullptr,
     "{in} changed during the run (another program wrote, replaced or removed it), so it was "
     "left as it is; the text converted from what was read is in {tmp}",
     {{"IN.TXT", newer}, {"IN.$$$", "{C}"}}},
    {"every link fails with ENOENT while the input stays as it was", false, {}, "",
     "link:ENOENT", {}, nullptr, false, nullptr,
     "rename of {in} to {bak} failed (No such file or directory); the converted text is in "
     "{tmp} and the former text is still in {in}",
     {{"IN.TXT", "{R}"}, {"IN.$$$", "{C}"}}},
    {"the backup name taken by another program after the run looked at it", false, {}, "", "",
     {"link", "IN.TXT"}, take_backup_name, false, nullptr,
     "rename of {in} to {bak} failed (File exists); the converted text is in {tmp} and the "
     "former text is still in {in}; another program took the name {bak} during the run; run "
     "again",
     {{"IN.TXT", "{R}"}, {"IN.$$$", "{C}"}, {"IN.BAK", theirs}}},
    {"the temporary file removed after the backup link", false, {}, "", "",
     {"fsync", ""}, remove_temporary, false, nullptr,
     "{tmp} is no longer this run's temporary file (another run or program replaced or removed "
     "it), so {in} was left as it is and the converted text was not kept",
     {{"IN.TXT", "{R}"}}},
    {"the look at what came out of the exchange fails", false, {"stat", "IN.$$$", 1, "exchange"}, "EIO", "",
     {}, nullptr, true, nullptr,
     "{in} could not be looked at (Input/output error), so it was left as it is; the text "
     "converted from what was read is in {tmp}",
     {{"IN.TXT", "{R}"}, {"IN.$$$", "{C}"}}},
    {"the undo of the exchange fails after a save", false, {"exchange", "IN.$$$", 2}, "EIO", "",
     {"exchange", "IN.$$$"}, save, true, nullptr,
     "{in} changed during the run (another program wrote, replaced or removed it), and the "
     "exchange that put the converted text under its name could not be undone (Input/output "
     "error); the converted text is in {in}; the file that had that name is in {tmp}; the file "
     "read is kept in {bak}",
     {{"IN.TXT", "{C}"}, {"IN.$$$", newer}, {"IN.BAK", "{R}"}}},
};

void PrintTo(const reason_case& c, std::ostream* os) { *os << c.title; }

// The number among the calls of its kind of the call c in the trace, 0 where
// the run makes no such call.
long number_of(const std::vector<traced_call>& trace, const scratch& s, const call& c)
{
    const std::string path = *c.on == '\0' ? s.work : s.at(c.on);
    int seen = 0;
    bool counting = c.after == nullptr;
    for (const traced_call& t : trace) {
        // A stop is traced once more as the call is then made.
        if (counting && t.kind == c.kind && t.path == path && t.result != "stop" && ++seen == c.which)
            return t.n;
        counting = counting || t.kind == c.after;
    }
    return 0;
}

void prepare_case(const scratch& s, const reason_case& c)
{
    prepare(s, false);
    if (c.stale_temporary)
        write_file(s.at("IN.$$$"), stale);
}

class Reasons : public ::testing::TestWithParam<reason_case> {};

TEST_P(Reasons, AreTheHostsOwn)
{
    const reason_case& c = GetParam();
    if (c.needs_exchange && !KALDOR_TESTS_EXCHANGE)
        GTEST_SKIP() << "this build has no exchange of names";
    scratch s;
    env_list env = fault_env(s.work);
    if (*c.always != '\0')
        env.emplace_back("FAULT_ALWAYS", c.always);
    // The calls are numbered from a traced run of the same setup: a clean
    // one for the stop, then the held one, for the call that fails after it.
    const auto traced_run = [&](const env_list& with, const std::vector<std::function<void()>>& at) {
        prepare_case(s, c);
        env_list traced = with;
        const std::string file = s.root + "/trace";
        ::unlink(file.c_str());
        traced.emplace_back("FAULT_TRACE", file);
        (void)run_holding(s, traced, at);
        return read_trace(file);
    };
    std::vector<traced_call> trace = traced_run(env, {});
    std::vector<std::function<void()>> at_stops;
    if (c.held.kind != nullptr) {
        const long n = number_of(trace, s, c.held);
        ASSERT_GT(n, 0) << "no " << c.held.kind << " call on " << c.held.on;
        env.emplace_back("FAULT_STOPS", std::string(c.held.kind) + ":" + std::to_string(n));
        at_stops.push_back([&] { c.acting(s); });
        trace = traced_run(env, at_stops);
    }
    if (c.failing.kind != nullptr) {
        const long n = number_of(trace, s, c.failing);
        ASSERT_GT(n, 0) << "no " << c.failing.kind << " call on " << c.failing.on;
        env.insert(env.end(), {{"FAULT_CALL", c.failing.kind},
                               {"FAULT_N", std::to_string(n)},
                               {"FAULT_ERRNO", c.errno_name}});
    }

    prepare_case(s, c);
    const run_result r = run_holding(s, env, at_stops);
    const std::string out = c.report != nullptr
                                ? std::string(banner) + report(c.report, kaldor, "0005:0002")
                                : the_texts().of_original.out;
    tree files;
    for (const auto& [name, text] : c.files)
        files[name] = with_names(text, s);
    expect_outcome(s, r, {1, out, "kaldor: " + with_names(c.err, s) + "\n", files});
}

INSTANTIATE_TEST_SUITE_P(Faults, Reasons, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<reason_case>& info) {
                             // The title in words run together, each capitalised.
                             std::string name;
                             bool start = true;
                             for (const char* p = info.param.title; *p != '\0'; ++p) {
                                 const char ch = *p;
                                 const bool alnum = (ch >= 'a' && ch <= 'z') ||
                                                    (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
                                 if (alnum)
                                     name += start && ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch;
                                 start = !alnum;
                             }
                             return name;
                         });

}  // namespace
