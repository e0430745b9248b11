// Fault sweeps: for every kind of host call and several errno values, each
// call of that kind in a clean run is made to fail in turn (once, and from
// there on), and the run must end the documented way with nothing lost:
//
//  - exit status 1 with the fatal report carrying the message that the
//    errno gives for that operation, the " not found" line for the input,
//    or the line on standard error for a failed replacement; or exit status
//    0 where the program tolerates the failure:
//      * closing the input (it has been read to the end; nothing is lost),
//      * opening, syncing or closing the directory after the replacement
//        (the rename has already happened; the sync only hurries it to disk),
//      * a file sync that says the file system cannot sync (EROFS),
//      * a link refused with EPERM (protected or no hard links): the
//        exchange of the names, or where there is none a copy as the
//        backup, takes its place;
//      * giving the temporary file the input's owner and group (fchown):
//        where the host refuses, the run goes on without;
//  - the output holds the converted text from the start, up to where the
//    host refused it: what the host took of the blocks before the failed
//    write (each written up to a boundary of 64 KiB, the rest with the
//    next), or whole lines where everything went out at once; after a read
//    failure exactly the lines read before it;
//  - the input is never changed; in the in-place case the input's name holds
//    the original or (only on success) the whole converted text, and no file
//    but IN.TXT, IN.BAK and IN.$$$ is left.
//
// The counts come from a clean run with the injection library loaded; see
// fault_inject.c for which calls it counts (only those on files of the run's
// directory, so console output is not among them).

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

#include "support.hpp"

namespace {

// A full block of output is written up to a multiple of this many bytes.
constexpr std::size_t write_unit = 64 * 1024;

using namespace support;

// The in-place variants: a plain run; an older backup to delete first;
// protected hard links (every link fails with EPERM), so that the names are
// exchanged (where the host has no exchange, the backup is a copy); a file
// system with neither hard links nor the exchange (every exchange fails with
// EINVAL too), so that the backup is a copy; a stale
// temporary file that is a hard link of another file, which must be
// removed, never opened or truncated.
enum class variant { explicit_output, in_place, old_backup, exchange, no_links, stale_temp };

const char* variant_name(variant v)
{
    switch (v) {
    case variant::explicit_output: return "ExplicitOutput";
    case variant::in_place: return "InPlace";
    case variant::old_backup: return "InPlaceWithOldBackup";
    case variant::exchange: return "InPlaceWithExchange";
    case variant::no_links: return "InPlaceWithoutHardLinks";
    case variant::stale_temp: return "InPlaceOverStaleLinkedTemp";
    }
    return "";
}

void PrintTo(variant v, std::ostream* os) { *os << variant_name(v); }

constexpr const char* kinds[] = {"open",   "read",   "write",    "fsync",   "close",
                                 "rename", "link",   "unlink",   "ftruncate", "fchmod",
                                 "flock",  "fchown", "exchange", "opendir", "fcntl",
                                 "getcwd", "xattr"};
constexpr int errnos[] = {ENOSPC, EIO, EACCES, EROFS, EMFILE, EPERM};
const std::string old_backup_text = "An older backup\r\n";
const std::string kept_text = "Another file's text, linked as IN.$$$\r\n";

// One kind of run, with what its clean run did.
struct scenario {
    variant v;
    std::string original;   // the input
    std::string converted;  // the whole converted text
    std::string clean_out;  // standard output of the clean run
    std::vector<traced_call> trace;
    std::string clean_dir;  // where the clean run ran (paths in the trace)
};

bool in_place(variant v) { return v != variant::explicit_output; }

std::vector<std::string> args_of(variant v)
{
    if (v == variant::explicit_output)
        return {"IN.TXT", "OUT.TXT"};
    return {"IN.TXT"};
}

void prepare(variant v, const std::string& dir, const std::string& original)
{
    clear_dir(dir);
    write_file(dir + "/IN.TXT", original);
    if (v == variant::old_backup)
        write_file(dir + "/IN.BAK", old_backup_text);
    if (v == variant::stale_temp) {
        write_file(dir + "/KEEP.DAT", kept_text);
        if (::link((dir + "/KEEP.DAT").c_str(), (dir + "/IN.$$$").c_str()) != 0)
            ADD_FAILURE() << "cannot link KEEP.DAT: " << std::strerror(errno);
    }
}

env_list base_env(variant v, const std::string& dir)
{
    env_list env = fault_env(dir);
    if (v == variant::exchange)
        env.emplace_back("FAULT_ALWAYS", "link:EPERM");
    if (v == variant::no_links)
        env.emplace_back("FAULT_ALWAYS", "link:EPERM,exchange:EINVAL");
    return env;
}

// The scratch directories live for the whole program, one per variant, so
// that the clean run's paths stay those of the sweep runs.
scratch& places_of(variant v)
{
    static std::map<variant, std::unique_ptr<scratch>> all;
    auto& p = all[v];
    if (!p)
        p = std::make_unique<scratch>();
    return *p;
}

const scenario& scenario_of(variant v)
{
    static std::map<variant, scenario> cache;
    auto found = cache.find(v);
    if (found != cache.end())
        return found->second;
    scratch& p = places_of(v);
    scenario s;
    s.v = v;
    // Several blocks each way (reads of 128 KiB, writes of 512 KiB), so
    // that reads and writes are called many times.
    s.original = dos_text(1300 * 1024);
    s.clean_dir = p.work;
    prepare(v, p.work, s.original);
    run_setup how;
    how.args = args_of(v);
    how.env = base_env(v, p.work);
    const std::string trace_file = p.root + "/clean-trace";
    ::unlink(trace_file.c_str());
    how.env.emplace_back("FAULT_TRACE", trace_file);
    const run_result r = run_with(p, kaldor, how);
    EXPECT_TRUE(exited(r, 0)) << "the clean run failed";
    s.clean_out = r.out;
    s.converted = read_if_present(p.at(in_place(v) ? "IN.TXT" : "OUT.TXT")).value_or("");
    EXPECT_FALSE(s.converted.empty());
    EXPECT_NE(s.converted, s.original);
    EXPECT_EQ(s.clean_out, std::string(banner) + s.converted);
    s.trace = read_trace(trace_file);
    return cache.emplace(v, std::move(s)).first->second;
}

// The operations of the fatal report's location, by the names the programs
// give them; the location is the operation and the channel, each as four
// upper-case hexadecimal digits.
const struct {
    const char* name;
    unsigned code;
} operations[] = {
    {"open_read", 1}, {"write", 2}, {"read", 3}, {"close", 4},
    {"open_write", 5}, {"string_space", 6}, {"sync", 7},
};

std::string location_of(const std::string& op, int channel)
{
    for (const auto& o : operations) {
        if (op == o.name) {
            char location[16];
            std::snprintf(location, sizeof location, "%04X:%04X", o.code,
                          static_cast<unsigned>(channel));
            return location;
        }
    }
    ADD_FAILURE() << "no operation " << op;
    return "";
}

// The message of the fatal report for each errno the sweep injects, in each
// operation where an injected call can end the run. Written out rather than
// worked out, so that a wrong mapping cannot agree with itself.
const struct {
    int errnum;
    const char* op;
    const char* message;
} messages[] = {
    {ENOSPC, "open_write", "Too many files"},  // at an open the directory is full
    {ENOSPC, "read", "Device I/O error"},      // a read has no space to run out of
    {ENOSPC, "write", "Disk full"},
    {ENOSPC, "close", "Disk full"},
    {ENOSPC, "sync", "Disk full"},
    {EIO, "open_write", "Device I/O error"},
    {EIO, "read", "Disk-media error"},
    {EIO, "write", "Device I/O error"},
    {EIO, "close", "Device I/O error"},
    {EIO, "sync", "Device I/O error"},
    {EACCES, "open_write", "Path/File access error"},
    {EACCES, "read", "Path/File access error"},
    {EACCES, "write", "Path/File access error"},
    {EACCES, "close", "Path/File access error"},
    {EACCES, "sync", "Path/File access error"},
    {EPERM, "open_write", "Path/File access error"},
    {EPERM, "read", "Path/File access error"},
    {EPERM, "write", "Path/File access error"},
    {EPERM, "close", "Path/File access error"},
    {EPERM, "sync", "Path/File access error"},
    {EROFS, "open_write", "Permission denied"},
    {EROFS, "read", "Permission denied"},
    {EROFS, "write", "Permission denied"},
    {EROFS, "close", "Permission denied"},
    {EROFS, "sync", "Permission denied"},
    {EMFILE, "open_write", "Too many files"},
    {EMFILE, "read", "Too many files"},
    {EMFILE, "write", "Too many files"},
    {EMFILE, "close", "Too many files"},
    {EMFILE, "sync", "Too many files"},
};

std::string message_for(int e, const std::string& op)
{
    for (const auto& m : messages)
        if (m.errnum == e && op == m.op)
            return m.message;
    ADD_FAILURE() << "no message for " << errno_name(e) << " in " << op;
    return "";
}

// The files of a run that a counted call can be on.
enum class file { none, input, output, temporary, backup, directory };

// When a rule holds, by the call's place in the clean run.
enum class phase {
    any,
    first_open_of_input,   // the open that reads the input, not the later one for its lock
    before_input_closed,   // while the lines are converted
    after_input_closed,    // the rest of the text, written at the sync or the close
    before_stale_removed,  // the stale temporary file, before it is removed
    stale_closed,          // the stale temporary file closed once its name is gone
    after_exchange,        // the names of the input and the converted text exchanged
};

// What a failing call leads to.
enum class outcome {
    goes_on,            // tolerated: the run ends as the clean one
    not_found,          // the " not found" line for the input
    no_directory,       // the same, as the working directory cannot be found
    fatal,              // the fatal report, with whole lines in the output
    fatal_unopened,     // the fatal report, the output never made
    fatal_stale_kept,   // the fatal report, the stale temporary file untouched
    fatal_before_temporary,  // the fatal report before the temporary name is touched
    backup_failed,      // the backup step's line on standard error
    backup_name_taken,  // the old backup stays, so the backup step finds its name taken
    moved_back_failed,  // the converted text could not leave the backup name again
    replace_failed,     // the replacement's line on standard error
    second_name_left,   // replaced, but the temporary name, a second name of the backup, stays
};

struct call_rule {
    const char* call;
    file on;
    file to;  // the new name of a rename or link
    phase when;
    outcome result;
    const char* op = nullptr;  // the operation in the fatal report
    int channel = 2;           // and the channel
    int tolerated = 0;         // an errno the call may fail with and the run goes on
    const char* message = nullptr;  // the report's message whatever the errno; nullptr: by the errno
    int only = 0;              // the rule holds for this errno alone; 0: for every errno
};

// What a failing call does, by the call and the file it is on; the first
// rule that holds decides. A call that no rule knows fails the test.
const call_rule call_rules[] = {
    {"open", file::input, file::none, phase::first_open_of_input, outcome::not_found},
    // Where the input can get neither a second name nor an exchange, the
    // backup is a copy: every call of the copy is the backup step.
    {"open", file::input, file::none, phase::after_input_closed, outcome::backup_failed},
    {"read", file::input, file::none, phase::after_input_closed, outcome::backup_failed},
    {"open", file::backup, file::none, phase::any, outcome::backup_failed},
    {"write", file::backup, file::none, phase::any, outcome::backup_failed},
    {"fchown", file::backup, file::none, phase::any, outcome::goes_on},
    {"fchmod", file::backup, file::none, phase::any, outcome::backup_failed},
    {"fsync", file::backup, file::none, phase::any, outcome::backup_failed, nullptr, 2, EROFS},
    {"close", file::backup, file::none, phase::any, outcome::backup_failed},
    // The input opened again for its lock, before the temporary file.
    {"open", file::input, file::none, phase::any, outcome::fatal_before_temporary, "open_write"},
    {"open", file::output, file::none, phase::any, outcome::fatal_unopened, "open_write"},
    // The lock on the input, taken before the temporary name is touched.
    {"flock", file::input, file::none, phase::any, outcome::fatal_before_temporary, "open_write"},
    // Where the host does not let the owner and group be kept, the run goes
    // on without them.
    {"fchown", file::temporary, file::none, phase::any, outcome::goes_on},
    // The stale temporary file is opened and locked only to tell whether
    // another run holds it; where that cannot be told it counts as live.
    {"open", file::temporary, file::none, phase::before_stale_removed, outcome::fatal_stale_kept,
     "open_write", 2, 0, "Permission denied"},
    {"flock", file::temporary, file::none, phase::before_stale_removed, outcome::fatal_stale_kept,
     "open_write", 2, 0, "Permission denied"},
    // The lock on the new temporary file: refused, the new file goes again.
    {"flock", file::temporary, file::none, phase::any, outcome::fatal_unopened, "open_write"},
    {"open", file::temporary, file::none, phase::any, outcome::fatal_unopened, "open_write"},
    // The directory sync after the replacement: the rename has already
    // happened; the sync only hurries it to disk.
    {"open", file::directory, file::none, phase::any, outcome::goes_on},
    {"fsync", file::directory, file::none, phase::any, outcome::goes_on},
    {"close", file::directory, file::none, phase::any, outcome::goes_on},
    {"read", file::input, file::none, phase::any, outcome::fatal, "read", 1},
    // The input has been read to the end: nothing is lost.
    {"close", file::input, file::none, phase::any, outcome::goes_on},
    {"write", file::output, file::none, phase::before_input_closed, outcome::fatal, "write"},
    {"write", file::output, file::none, phase::after_input_closed, outcome::fatal, "close"},
    {"write", file::temporary, file::none, phase::before_input_closed, outcome::fatal, "write"},
    {"write", file::temporary, file::none, phase::after_input_closed, outcome::fatal, "sync"},
    {"ftruncate", file::output, file::none, phase::any, outcome::fatal, "open_write"},
    {"ftruncate", file::temporary, file::none, phase::any, outcome::fatal, "open_write"},
    {"fchmod", file::output, file::none, phase::any, outcome::fatal, "open_write"},
    {"fchmod", file::temporary, file::none, phase::any, outcome::fatal, "open_write"},
    // EROFS: the file system cannot sync, which is no reason to stop.
    {"fsync", file::output, file::none, phase::any, outcome::fatal, "sync", 2, EROFS},
    {"fsync", file::temporary, file::none, phase::any, outcome::fatal, "sync", 2, EROFS},
    {"close", file::output, file::none, phase::any, outcome::fatal, "close"},
    // The stale temporary file is removed, then closed, any error ignored.
    {"close", file::temporary, file::none, phase::stale_closed, outcome::goes_on},
    {"close", file::temporary, file::none, phase::any, outcome::fatal, "close"},
    // Once the names are exchanged, the temporary name is a second name of
    // the backup, removed last.
    {"unlink", file::temporary, file::none, phase::after_exchange, outcome::second_name_left},
    {"unlink", file::temporary, file::none, phase::any, outcome::fatal_stale_kept, "open_write"},
    // An old backup that cannot be deleted: the name stays taken, and the
    // line says why.
    {"unlink", file::backup, file::none, phase::any, outcome::backup_name_taken},
    // EPERM: no hard links here (or protected ones); the exchange or the two
    // renames take its place.
    {"link", file::input, file::backup, phase::any, outcome::backup_failed, nullptr, 2, EPERM},
    {"rename", file::input, file::backup, phase::any, outcome::backup_failed},
    // Without a link the converted text first takes the backup name for an
    // exchange; where there is no exchange either, it goes back.
    {"rename", file::temporary, file::backup, phase::any, outcome::backup_failed},
    {"rename", file::backup, file::temporary, phase::any, outcome::moved_back_failed},
    // A failed exchange (other than "cannot exchange here") puts the
    // converted text back under the temporary name: a failed backup step.
    {"exchange", file::backup, file::input, phase::any, outcome::backup_failed},
    // Where the backup is a link, the exchange is the replacement itself.
    {"exchange", file::temporary, file::input, phase::any, outcome::replace_failed},
    {"rename", file::temporary, file::input, phase::any, outcome::replace_failed},
    // Without the working directory no relative name leads anywhere.
    {"getcwd", file::directory, file::none, phase::any, outcome::no_directory},
    // A directory that cannot be read for the spellings of the names that
    // are not there as typed: where no descriptor is free the names cannot
    // be found, and the run ends before the temporary name is touched;
    // otherwise it is searched by probing, or they count as not there. The
    // second look at the backup name goes on either way.
    {"opendir", file::directory, file::none, phase::before_input_closed,
     outcome::fatal_before_temporary, "open_write", 2, 0, "Too many files", EMFILE},
    {"opendir", file::directory, file::none, phase::any, outcome::goes_on},
    // Writes wait as usual once the new output is accepted (its flags
    // read and set); the temporary file's second descriptor holds its lock.
    {"fcntl", file::output, file::none, phase::any, outcome::fatal, "open_write"},
    {"fcntl", file::temporary, file::none, phase::any, outcome::fatal_unopened, "open_write"},
    // An attribute or access list that cannot be looked at, read or set
    // counts as not kept: the new file gets narrower bits, and the run goes on.
    {"xattr", file::input, file::none, phase::any, outcome::goes_on},
    {"xattr", file::output, file::none, phase::any, outcome::goes_on},
    {"xattr", file::temporary, file::none, phase::any, outcome::goes_on},
    {"xattr", file::backup, file::none, phase::any, outcome::goes_on},
};

// What a run with a failing call must look like.
struct expectation {
    enum { success, not_found, fatal, rename_failed, second_name_left } what = success;
    // fatal
    std::string message;
    std::string location;
    bool output_opened = true;
    bool read_fault = false;
    bool partial_write = false;  // the last write was taken in part
    bool stale_left = false;     // IN.$$$ is still the stale link
    // rename_failed
    bool backup_step = false;
    int sys = 0;
    enum { absent, original, old } backup = absent;
    bool backup_made = false;
    bool original_missing = false;
    bool converted_in_backup = false;  // moving it back from the backup name failed
    int cause_sys = 0;  // a taken backup name: the errno of its refused delete
    // not_found: the working directory could not be found (sys says why)
    bool no_directory = false;
};

expectation plain(decltype(expectation::what) what)
{
    expectation x;
    x.what = what;
    return x;
}

// The file a path of the scenario's directory is, if any.
file file_of(const scenario& s, const std::string& path)
{
    const std::string& dir = s.clean_dir;
    if (path == "-" || path.empty())
        return file::none;
    if (path == dir)
        return file::directory;
    if (path == dir + "/IN.TXT")
        return file::input;
    if (path == dir + "/IN.BAK")
        return file::backup;
    if (path == dir + "/IN.$$$")
        return in_place(s.v) ? file::temporary : file::none;
    if (path == dir + "/OUT.TXT")
        return in_place(s.v) ? file::none : file::output;
    return file::none;
}

// The outcome of one failing call, or nothing when the run goes on.
std::optional<expectation> outcome_of(const scenario& s, const traced_call& c, int e)
{
    const std::string in = s.clean_dir + "/IN.TXT";
    const std::string tmp = s.clean_dir + "/IN.$$$";
    std::size_t input_closed = s.trace.size();
    std::size_t input_opened = s.trace.size();
    std::size_t stale_removed = 0;
    std::size_t exchanged = s.trace.size();
    for (const traced_call& t : s.trace) {
        if (t.kind == "exchange" && t.result == "ok" && exchanged == s.trace.size())
            exchanged = t.seq;
        if (t.kind == "open" && t.path == in && input_opened == s.trace.size())
            input_opened = t.seq;
        if (t.kind == "close" && t.path == in && input_closed == s.trace.size())
            input_closed = t.seq;
        if (s.v == variant::stale_temp && t.kind == "unlink" && t.path == tmp && stale_removed == 0)
            stale_removed = t.seq;
    }
    // The stale file is held open, locked, until its name is gone.
    std::size_t stale_closed = 0;
    for (const traced_call& t : s.trace)
        if (stale_removed != 0 && stale_closed == 0 && t.kind == "close" && t.path == tmp &&
            t.seq > stale_removed)
            stale_closed = t.seq;
    const auto holds = [&](phase p) {
        switch (p) {
        case phase::any: return true;
        case phase::first_open_of_input: return c.seq == input_opened;
        case phase::before_input_closed: return c.seq < input_closed;
        case phase::after_input_closed: return c.seq > input_closed;
        case phase::before_stale_removed: return c.seq < stale_removed;
        case phase::stale_closed: return c.seq == stale_closed;
        case phase::after_exchange: return c.seq > exchanged;
        }
        return false;
    };
    const file on = file_of(s, c.path);
    const file to = file_of(s, c.path2);
    for (const call_rule& rule : call_rules) {
        if (c.kind != rule.call || on != rule.on || to != rule.to || !holds(rule.when) ||
            (rule.only != 0 && e != rule.only))
            continue;
        if (rule.result == outcome::goes_on || e == rule.tolerated)
            return std::nullopt;
        expectation x;
        switch (rule.result) {
        case outcome::goes_on:
            break;
        case outcome::not_found:
            x.what = expectation::not_found;
            x.sys = e;
            break;
        case outcome::no_directory:
            x.what = expectation::not_found;
            x.sys = e;
            x.no_directory = true;
            break;
        case outcome::fatal:
        case outcome::fatal_unopened:
        case outcome::fatal_stale_kept:
        case outcome::fatal_before_temporary:
            x.what = expectation::fatal;
            x.message = rule.message != nullptr ? rule.message : message_for(e, rule.op);
            x.location = location_of(rule.op, rule.channel);
            x.read_fault = c.kind == "read";
            x.output_opened = rule.result == outcome::fatal;
            x.stale_left = rule.result == outcome::fatal_stale_kept ||
                           (rule.result == outcome::fatal_before_temporary &&
                            s.v == variant::stale_temp);
            break;
        case outcome::backup_failed:
            x.what = expectation::rename_failed;
            x.backup_step = true;
            x.sys = e;
            break;
        case outcome::backup_name_taken:
            x.what = expectation::rename_failed;
            x.backup_step = true;
            x.sys = EEXIST;
            x.backup = expectation::old;
            x.cause_sys = e;
            break;
        case outcome::second_name_left:
            x.what = expectation::second_name_left;
            x.sys = e;
            break;
        case outcome::moved_back_failed:
            x.what = expectation::rename_failed;
            x.backup_step = true;
            x.sys = EINVAL;  // the exchange's failure, which made it move back
            x.converted_in_backup = true;
            break;
        case outcome::replace_failed:
            x.what = expectation::rename_failed;
            x.sys = e;
            // The backup is made (a link, or a copy where there are no
            // links) before the converted text takes the input's name.
            x.backup = expectation::original;
            x.backup_made = true;
            break;
        }
        return x;
    }
    ADD_FAILURE() << "a call the model does not know: " << c.kind << " " << c.path << " "
                  << c.path2;
    return std::nullopt;
}

expectation expected_for(const scenario& s, const std::string& kind, long n, int e, bool after)
{
    std::vector<const traced_call*> of_kind;
    for (const traced_call& c : s.trace)
        if (c.kind == kind)
            of_kind.push_back(&c);
    for (std::size_t i = static_cast<std::size_t>(n - 1); i < of_kind.size(); ++i) {
        if (auto x = outcome_of(s, *of_kind[i], e))
            return *x;
        if (!after)
            break;
    }
    return plain(expectation::success);
}

// Runs the scenario with the fault settings given and checks the result
// against what is expected.
void check_run(const scenario& s, const env_list& fault, const expectation& x)
{
    scratch& p = places_of(s.v);
    const std::string& dir = p.work;
    prepare(s.v, dir, s.original);
    run_setup how;
    how.args = args_of(s.v);
    how.env = base_env(s.v, dir);
    how.env.insert(how.env.end(), fault.begin(), fault.end());
    const std::string count_file = p.root + "/counts";
    how.env.emplace_back("FAULT_COUNT_FILE", count_file);
    const run_result r = run_with(p, kaldor, how);
    const auto counts = read_counts(count_file);

    const std::string in = dir + "/IN.TXT";
    const std::string tmp = dir + "/IN.$$$";
    const std::string bak = dir + "/IN.BAK";
    const std::string out = in_place(s.v) ? tmp : dir + "/OUT.TXT";
    const bool had_old_backup = s.v == variant::old_backup;

    ASSERT_FALSE(r.end.timed_out) << "the run did not end in time";
    ASSERT_EQ(r.end.signal, 0) << "ended by signal " << r.end.signal;
    EXPECT_GE(counts.count("injected") ? counts.at("injected") : 0, 1) << "nothing was injected";

    std::vector<std::string> names;
    switch (x.what) {
    case expectation::success:
        EXPECT_EQ(r.end.exit_code, 0);
        EXPECT_EQ(r.out, s.clean_out);
        EXPECT_EQ(r.err, "");
        if (in_place(s.v)) {
            EXPECT_EQ(read_if_present(in), s.converted);
            EXPECT_EQ(read_if_present(bak), s.original);
            names = {"IN.BAK", "IN.TXT"};
        } else {
            EXPECT_EQ(read_if_present(in), s.original);
            EXPECT_EQ(read_if_present(out), s.converted);
            names = {"IN.TXT", "OUT.TXT"};
        }
        break;

    case expectation::not_found:
        EXPECT_EQ(r.end.exit_code, 1);
        EXPECT_EQ(r.out, std::string(banner) + "IN.TXT not found\r\n");
        EXPECT_TRUE(failed_with(r, std::string("IN.TXT: not found: ") +
                                       (x.no_directory ? "the working directory cannot be found (" +
                                                             std::string(std::strerror(x.sys)) + ")"
                                                       : std::string(std::strerror(x.sys)))));
        EXPECT_EQ(read_if_present(in), s.original);
        names = {"IN.TXT"};
        if (had_old_backup) {
            EXPECT_EQ(read_if_present(bak), old_backup_text);
            names.insert(names.begin(), "IN.BAK");
        }
        if (s.v == variant::stale_temp) {
            EXPECT_EQ(read_if_present(tmp), kept_text);
            names.push_back("IN.$$$");
        }
        break;

    case expectation::fatal: {
        // One line on standard error that names the file of the failing call.
        EXPECT_TRUE(exited(r, 1));
        EXPECT_TRUE(r.err.starts_with("kaldor: IN.TXT: ") || r.err.starts_with("kaldor: 'IN.$$$': ") ||
                    r.err.starts_with("kaldor: OUT.TXT: "))
            << visible(r.err);
        const std::string fatal = report(x.message, kaldor, x.location);
        const std::string& o = r.out;
        ASSERT_TRUE(o.starts_with(banner) && o.size() >= banner.size() + fatal.size() &&
                    o.ends_with(fatal))
            << "expected the banner, converted lines and the report\n" << fatal
            << "but standard output ends with\n"
            << o.substr(o.size() > 300 ? o.size() - 300 : 0);
        const std::string shown = o.substr(banner.size(), o.size() - banner.size() - fatal.size());
        EXPECT_TRUE(is_line_prefix(shown, s.converted)) << "the lines shown are not whole lines";
        const std::optional<std::string> written = read_if_present(out);
        if (x.stale_left) {
            EXPECT_EQ(written, kept_text) << "the stale temporary file was changed";
        } else if (!x.output_opened) {
            EXPECT_FALSE(written.has_value()) << "the output was created";
        } else {
            ASSERT_TRUE(written.has_value()) << "the output is missing";
            if (x.partial_write) {
                // The disk took part of a block: that part is kept.
                EXPECT_EQ(*written, s.converted.substr(0, static_cast<std::size_t>(
                                                             counts.at("write_bytes"))));
            } else {
                const bool whole_units = written->size() % write_unit == 0 &&
                                         s.converted.starts_with(*written);
                EXPECT_TRUE(whole_units || is_line_prefix(*written, s.converted))
                    << "the output is neither whole blocks of the converted text nor whole lines ("
                    << written->size() << " bytes)";
            }
            EXPECT_GE(shown.size(), written->size()) << "a line was written but not shown";
            if (x.read_fault) {
                // Every line whose line end arrived before the failure is
                // converted, shown and written.
                const std::size_t got = static_cast<std::size_t>(counts.at("read_bytes"));
                std::size_t lines = 0;
                for (std::size_t i = 0; i < got && i < s.original.size(); ++i)
                    lines += s.original[i] == '\r';
                EXPECT_EQ(*written, first_lines(s.converted, lines))
                    << "after a read failure at byte " << got;
                EXPECT_EQ(shown, *written);
            }
        }
        EXPECT_EQ(read_if_present(in), s.original);
        names = {"IN.TXT"};
        if (x.output_opened || x.stale_left)
            names.push_back(in_place(s.v) ? "IN.$$$" : "OUT.TXT");
        if (had_old_backup) {
            EXPECT_EQ(read_if_present(bak), old_backup_text);
            names.push_back("IN.BAK");
        } else if (in_place(s.v)) {
            EXPECT_FALSE(exists(bak));
        }
        break;
    }

    case expectation::rename_failed: {
        EXPECT_EQ(r.end.exit_code, 1);
        EXPECT_EQ(r.out, s.clean_out);
        if (x.backup_step)
            EXPECT_EQ(r.err, backup_failed_line(kaldor, in, bak, x.converted_in_backup ? bak : tmp,
                                                x.sys,
                                                x.cause_sys == 0
                                                    ? std::string()
                                                    : quoted_name(bak) + " could not be deleted (" +
                                                          std::strerror(x.cause_sys) + ")"));
        else
            EXPECT_EQ(r.err, replacement_failed_line(kaldor, in, bak, tmp, x.sys,
                                                     x.original_missing ? former_text::in_backup_only
                                                     : x.backup_made ? former_text::in_input_and_backup
                                                                     : former_text::in_input));
        if (x.converted_in_backup) {
            EXPECT_EQ(read_if_present(bak), s.converted);
            EXPECT_FALSE(exists(tmp));
            EXPECT_EQ(read_if_present(in), s.original);
            EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"IN.BAK", "IN.TXT"}))
                << "files left in the directory";
            return;
        }
        EXPECT_EQ(read_if_present(tmp), s.converted);
        names = {"IN.$$$"};
        if (x.original_missing) {
            EXPECT_FALSE(exists(in));
        } else {
            EXPECT_EQ(read_if_present(in), s.original);
            names.push_back("IN.TXT");
        }
        switch (x.backup) {
        case expectation::absent: EXPECT_FALSE(exists(bak)); break;
        case expectation::original: EXPECT_EQ(read_if_present(bak), s.original); break;
        case expectation::old: EXPECT_EQ(read_if_present(bak), old_backup_text); break;
        }
        if (x.backup != expectation::absent)
            names.push_back("IN.BAK");
        break;
    }

    case expectation::second_name_left:
        // The replacement is complete; the line says the temporary name is
        // another name of the backup and may go.
        EXPECT_EQ(r.end.exit_code, 1);
        EXPECT_EQ(r.out, s.clean_out);
        EXPECT_EQ(r.err, "kaldor: removal of " + quoted_name(tmp) + " failed (" +
                             std::strerror(x.sys) + "); the converted text is in " +
                             quoted_name(in) + " and the former text is in " + quoted_name(bak) +
                             "; " + quoted_name(tmp) + " is another name of " + quoted_name(bak) +
                             " and may be removed: rm " + quoted_name(tmp) + "\n");
        EXPECT_EQ(read_if_present(in), s.converted);
        EXPECT_EQ(read_if_present(bak), s.original);
        EXPECT_EQ(read_if_present(tmp), s.original);
        names = {"IN.$$$", "IN.BAK", "IN.TXT"};
        break;
    }
    if (s.v == variant::stale_temp) {
        EXPECT_EQ(read_if_present(dir + "/KEEP.DAT"), kept_text) << "the file linked as IN.$$$ changed";
        names.push_back("KEEP.DAT");
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(list_dir(dir), names) << "files left in the directory";
}

void check_point(const scenario& s, const std::string& kind, long n, int e, bool after)
{
    env_list fault = {{"FAULT_CALL", kind},
                      {"FAULT_N", std::to_string(n)},
                      {"FAULT_ERRNO", errno_name(e)}};
    if (after)
        fault.emplace_back("FAULT_AFTER", "1");
    check_run(s, fault, expected_for(s, kind, n, e, after));
}

struct sweep_case {
    variant v;
    const char* kind;
};

// The test name of a case: the variant and the call kind, capitalised.
std::string sweep_case_name(const ::testing::TestParamInfo<sweep_case>& info)
{
    std::string k = info.param.kind;
    k[0] = static_cast<char>(k[0] - 'a' + 'A');
    return std::string(variant_name(info.param.v)) + "_" + k;
}

void PrintTo(const sweep_case& c, std::ostream* os)
{
    *os << variant_name(c.v) << " " << c.kind;
}

class Sweep : public ::testing::TestWithParam<sweep_case> {};

TEST_P(Sweep, EveryCallFailsInTurn)
{
    const scenario& s = scenario_of(GetParam().v);
    ASSERT_FALSE(HasFailure());
    const std::string kind = GetParam().kind;
    long calls = 0;
    for (const traced_call& c : s.trace)
        calls += c.kind == kind;
    if (calls == 0)
        GTEST_SKIP() << "this run makes no " << kind << " call";
    // Reads of several blocks; writes of two blocks within the lines and
    // the last one at the close.
    if (kind == "read") {
        EXPECT_GE(calls, 4) << "the input should take several blocks";
    }
    if (kind == "write") {
        EXPECT_GE(calls, 3) << "the output should take several blocks";
    }
    for (int e : errnos) {
        for (long n = 1; n <= calls; ++n) {
            for (bool after : {false, true}) {
                SCOPED_TRACE(std::string(variant_name(s.v)) + ": " + kind + " call " +
                             std::to_string(n) + " of " + std::to_string(calls) + " fails with " +
                             errno_name(e) + (after ? " and so does every later one" : ""));
                check_point(s, kind, n, e, after);
                if (HasFailure())
                    return;  // the first failing point tells the story
            }
        }
    }
}

// Reads and writes that move only part of what they are asked for: a run
// in which one call is short completes unchanged; when the disk then refuses
// the rest (every later write fails with ENOSPC) the run ends as "Disk full"
// keeping the part the disk took, and when the device fails after a short
// read (EIO) every line that arrived whole is converted and written.
class ShortTransfers : public ::testing::TestWithParam<sweep_case> {};

TEST_P(ShortTransfers, ArePickedUpOrEndTheRunCleanly)
{
    const scenario& s = scenario_of(GetParam().v);
    ASSERT_FALSE(HasFailure());
    const std::string kind = GetParam().kind;
    std::vector<const traced_call*> of_kind;
    for (const traced_call& c : s.trace)
        if (c.kind == kind)
            of_kind.push_back(&c);
    const int then = kind == "write" ? ENOSPC : EIO;
    for (std::size_t i = 0; i < of_kind.size(); ++i) {
        const long n = static_cast<long>(i + 1);
        env_list fault = {{"FAULT_CALL", kind}, {"FAULT_N", std::to_string(n)},
                          {"FAULT_SHORT", "1"}, {"FAULT_ERRNO", errno_name(then)}};
        {
            SCOPED_TRACE(std::string(variant_name(s.v)) + ": " + kind + " call " +
                         std::to_string(n) + " is short");
            check_run(s, fault, plain(expectation::success));
        }
        if (HasFailure())
            return;
        // The last read finds the end and has nothing to shorten.
        if (kind == "read" && i + 1 == of_kind.size())
            continue;
        fault.emplace_back("FAULT_AFTER", "1");
        expectation x = *outcome_of(s, *of_kind[i], then);
        x.partial_write = kind == "write";
        SCOPED_TRACE(std::string(variant_name(s.v)) + ": " + kind + " call " + std::to_string(n) +
                     " is short and every later one fails with " + errno_name(then));
        check_run(s, fault, x);
        if (HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, ShortTransfers,
                         ::testing::Values(sweep_case{variant::explicit_output, "read"},
                                           sweep_case{variant::explicit_output, "write"},
                                           sweep_case{variant::in_place, "read"},
                                           sweep_case{variant::in_place, "write"}),
                         sweep_case_name);

// A read, write or close interrupted by a signal (EINTR) is taken up again:
// the run completes unchanged. (For close, Linux has released the descriptor
// and the data is written; nothing is to be done again.)
class Interrupted : public ::testing::TestWithParam<sweep_case> {};

TEST_P(Interrupted, CallIsTakenUpAgain)
{
    const scenario& s = scenario_of(GetParam().v);
    ASSERT_FALSE(HasFailure());
    const std::string kind = GetParam().kind;
    long calls = 0;
    for (const traced_call& c : s.trace)
        calls += c.kind == kind;
    for (long n = 1; n <= calls; ++n) {
        SCOPED_TRACE(std::string(variant_name(s.v)) + ": " + kind + " call " +
                     std::to_string(n) + " is interrupted");
        const env_list fault = {
            {"FAULT_CALL", kind}, {"FAULT_N", std::to_string(n)}, {"FAULT_ERRNO", "EINTR"}};
        check_run(s, fault, plain(expectation::success));
        if (HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, Interrupted,
                         ::testing::Values(sweep_case{variant::explicit_output, "read"},
                                           sweep_case{variant::explicit_output, "write"},
                                           sweep_case{variant::explicit_output, "close"},
                                           sweep_case{variant::in_place, "read"},
                                           sweep_case{variant::in_place, "write"},
                                           sweep_case{variant::in_place, "close"}),
                         sweep_case_name);

// The order of the durable steps in a clean in-place run: the temporary
// file's data is synced after its last write and before the backup is made,
// the converted text then takes the input's name in one rename, and the
// directory is synced after it.
class DurableOrder : public ::testing::TestWithParam<variant> {};

TEST_P(DurableOrder, SyncBeforeReplacementAndDirectoryAfter)
{
    const scenario& s = scenario_of(GetParam());
    ASSERT_FALSE(HasFailure());
    const std::string& dir = s.clean_dir;
    const std::string in = dir + "/IN.TXT";
    const std::string tmp = dir + "/IN.$$$";
    const std::string bak = dir + "/IN.BAK";
    auto first = [&](auto match) {
        for (const traced_call& c : s.trace)
            if (match(c))
                return static_cast<long>(c.seq);
        return -1L;
    };
    auto last = [&](auto match) {
        long at = -1;
        for (const traced_call& c : s.trace)
            if (match(c))
                at = static_cast<long>(c.seq);
        return at;
    };
    const long last_write =
        last([&](const traced_call& c) { return c.kind == "write" && c.path == tmp; });
    const long file_sync =
        first([&](const traced_call& c) { return c.kind == "fsync" && c.path == tmp; });
    // The backup: a link, a rename of the input, or (for the exchange) the
    // converted text taking the backup name; then the converted text takes
    // the input's name: a rename or the exchange.
    const long backup = first([&](const traced_call& c) {
        return ((c.kind == "link" || c.kind == "rename") && c.path == in && c.path2 == bak) ||
               (c.kind == "rename" && c.path == tmp && c.path2 == bak);
    });
    const long replace = first([&](const traced_call& c) {
        return (c.kind == "rename" && c.path == tmp && c.path2 == in) ||
               (c.kind == "exchange" && (c.path == bak || c.path == tmp) && c.path2 == in &&
                c.result == "ok");
    });
    // The backup is made by a link, by the converted text taking the backup
    // name for the exchange, or as a copy, which is synced.
    const long backup_made = first([&](const traced_call& c) {
        return c.seq < static_cast<std::size_t>(std::max(replace, 0L)) &&
               ((c.kind == "link" && c.result == "ok") ||
                (c.kind == "rename" && c.path2 == bak && c.result == "ok") ||
                (c.kind == "fsync" && c.path == bak && c.result == "ok"));
    });
    // A copy's last write comes before its sync, and the sync before the
    // converted text takes the input's name.
    const long copy_written =
        last([&](const traced_call& c) { return c.kind == "write" && c.path == bak; });
    if (copy_written >= 0) {
        const long copy_synced = last([&](const traced_call& c) {
            return c.kind == "fsync" && c.path == bak && c.result == "ok";
        });
        EXPECT_GT(copy_synced, copy_written) << "the backup copy is not synced after its last write";
        EXPECT_GT(replace, copy_synced) << "the converted text takes the name before the copy is synced";
    }
    const long dir_sync =
        last([&](const traced_call& c) { return c.kind == "fsync" && c.path == dir; });
    ASSERT_GE(last_write, 0);
    EXPECT_GT(file_sync, last_write) << "the temporary file is not synced after its last write";
    EXPECT_GT(backup, file_sync) << "the backup is made before the converted text is on disk";
    EXPECT_GE(backup_made, backup);
    EXPECT_GT(replace, backup) << "the converted text takes the name before the backup is made";
    EXPECT_GT(dir_sync, replace) << "the directory is not synced after the replacement";
    // The backup's name is on disk before the converted text takes the
    // input's: a directory sync between them.
    const long synced_between = first([&](const traced_call& c) {
        return c.kind == "fsync" && c.path == dir && c.seq > static_cast<std::size_t>(backup_made) &&
               c.seq < static_cast<std::size_t>(std::max(replace, 0L));
    });
    EXPECT_GE(synced_between, 0) << "the directory is not synced between the backup and the replacement";
    // Where the temporary name is a second name of the backup after the
    // exchange, it goes last, and the directory is synced after that.
    const long second_name_removed = first([&](const traced_call& c) {
        return c.kind == "unlink" && c.path == tmp && c.seq > static_cast<std::size_t>(std::max(replace, 0L));
    });
    if (second_name_removed >= 0) {
        EXPECT_GT(dir_sync, second_name_removed) << "the directory is not synced after IN.$$$ goes";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, DurableOrder,
                         ::testing::Values(variant::in_place, variant::old_backup,
                                           variant::exchange, variant::no_links,
                                           variant::stale_temp),
                         [](const ::testing::TestParamInfo<variant>& info) {
                             return std::string(variant_name(info.param));
                         });

// Every kind of call in every variant. In the variant without hard links
// every link fails with EPERM, but the sweep's choice wins for the link it
// picks: there a link that fails with another errno must end the run as a
// failed backup step, not be taken for the sign to do without a link.
std::vector<sweep_case> all_cases()
{
    std::vector<sweep_case> cases;
    for (variant v : {variant::explicit_output, variant::in_place, variant::old_backup,
                      variant::exchange, variant::no_links, variant::stale_temp})
        for (const char* k : kinds)
            cases.push_back({v, k});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, Sweep, ::testing::ValuesIn(all_cases()),
                         sweep_case_name);

}  // namespace

// An output file that already holds text is truncated before it is written
// (a new one is not, so the sweep's runs never truncate); where the host
// refuses the truncation, the run ends at the open of the output and the old
// text stays as it was.
TEST(ExistingOutput, IsTruncatedOrLeftWhole)
{
    const std::string text = dos_text(300 * 1024);
    const std::string old_text(700 * 1024, 'o');  // longer than the converted text
    const reference ref = convert_cleanly(kaldor, text);
    ASSERT_LT(ref.converted.size(), old_text.size());
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "the truncation is refused" : "a clean run");
        scratch s;
        write_file(s.at("IN.TXT"), text);
        write_file(s.at("OUT.TXT"), old_text);
        run_setup how;
        how.args = {"IN.TXT", "OUT.TXT"};
        how.env = fault_env(s.work);
        if (refused) {
            how.env.emplace_back("FAULT_CALL", "ftruncate");
            how.env.emplace_back("FAULT_N", "1");
            how.env.emplace_back("FAULT_ERRNO", "EIO");
        }
        const run_result r = run_with(s, kaldor, how);
        if (refused) {
            EXPECT_TRUE(exited(r, 1));
            EXPECT_EQ(r.out, std::string(banner) + report("Device I/O error", kaldor, "0005:0002"));
            EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", text}, {"OUT.TXT", old_text}}));
        } else {
            EXPECT_TRUE(exited(r, 0));
            EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", text}, {"OUT.TXT", ref.converted}}));
        }
    }
}
