// Fault sweeps: for every kind of file call and several errno values, each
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
//      * a link that says the file system has no hard links (EPERM): the
//        two renames take its place;
//  - the output holds whole converted lines from the start: every line
//    whose block the host took; after a read failure exactly the lines read
//    before it;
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
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "support.hpp"

namespace faults {
namespace {

// The in-place variants: a plain run; an older backup to delete first; a file
// system without hard links (every link fails with EPERM); a stale temporary
// file that is a hard link of another file, which must be replaced by a new
// file and never truncated.
enum class variant { explicit_output, in_place, old_backup, no_links, stale_temp };

const char* variant_name(variant v)
{
    switch (v) {
    case variant::explicit_output: return "ExplicitOutput";
    case variant::in_place: return "InPlace";
    case variant::old_backup: return "InPlaceWithOldBackup";
    case variant::no_links: return "InPlaceWithoutHardLinks";
    case variant::stale_temp: return "InPlaceOverStaleLinkedTemp";
    }
    return "";
}

void PrintTo(variant v, std::ostream* os) { *os << variant_name(v); }

constexpr const char* kinds[] = {"open",  "read", "write",  "fsync",     "close",
                                 "rename", "link", "unlink", "ftruncate", "fchmod"};
constexpr int errnos[] = {ENOSPC, EIO, EACCES, EROFS, EMFILE, EPERM};
const std::string old_backup_text = "An older backup\r\n";
const std::string kept_text = "Another file's text, linked as IN.$$$\r\n";

struct traced_call {
    std::string kind;
    long n = 0;
    std::string path;
    std::string path2;
    std::size_t seq = 0;  // position among all counted calls
};

std::vector<traced_call> read_trace(const std::string& file)
{
    std::vector<traced_call> calls;
    std::istringstream in(read_file(file).value_or(""));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::size_t at = 0;
        for (;;) {
            const std::size_t k = line.find('\t', at);
            f.push_back(line.substr(at, k - at));
            if (k == std::string::npos)
                break;
            at = k + 1;
        }
        if (f.size() != 5)
            continue;
        calls.push_back({f[0], std::stol(f[1]), f[3], f[4], calls.size()});
    }
    return calls;
}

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
    if (v == variant::no_links)
        env.emplace_back("FAULT_ALWAYS", "link:EPERM,exchange:EINVAL");
    return env;
}

// The work and capture directories live for the whole program, one pair per
// variant, so that the clean run's paths stay those of the sweep runs.
struct places {
    scratch_dir work;
    scratch_dir capture;
};

places& places_of(variant v)
{
    static std::map<variant, std::unique_ptr<places>> all;
    auto& p = all[v];
    if (!p)
        p = std::make_unique<places>();
    return *p;
}

const scenario& scenario_of(variant v)
{
    static std::map<variant, scenario> cache;
    auto found = cache.find(v);
    if (found != cache.end())
        return found->second;
    places& p = places_of(v);
    scenario s;
    s.v = v;
    // Several 128 KiB blocks each way, so that reads and writes are called
    // many times.
    s.original = dos_text(400 * 1024);
    s.clean_dir = p.work.path;
    prepare(v, p.work.path, s.original);
    env_list env = base_env(v, p.work.path);
    const std::string trace_file = p.capture / "clean-trace";
    ::unlink(trace_file.c_str());
    env.emplace_back("FAULT_TRACE", trace_file);
    run_result r = run(options(KALDOR_PROGRAM, args_of(v), p.work.path, env), p.capture.path);
    EXPECT_TRUE(r.how.exited && r.how.exit_code == 0) << "clean run failed: " << r.err;
    s.clean_out = r.out;
    s.converted = read_file(p.work / (in_place(v) ? "IN.TXT" : "OUT.TXT")).value_or("");
    EXPECT_FALSE(s.converted.empty());
    EXPECT_NE(s.converted, s.original);
    EXPECT_EQ(s.clean_out, banner + s.converted);
    s.trace = read_trace(trace_file);
    return cache.emplace(v, std::move(s)).first->second;
}

// What a run with a failing call must look like.
struct expectation {
    enum { success, not_found, fatal, rename_failed } what = success;
    // fatal
    std::string message;
    unsigned op = 0;
    int channel = 0;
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
};

// The message of the fatal report for an errno in an operation: the table
// of run-time errors with the host's mapping by meaning.
std::string message_for(int e, unsigned op)
{
    const bool reading = op == 3;
    const bool writing = op == 2 || op == 4 || op == 7;
    switch (e) {
    case ENOSPC:
        // A disk that refuses data is full; at an open the directory is full.
        // A read cannot mean either: it is a device failure.
        return writing ? "Disk full" : reading ? "Device I/O error" : "Too many files";
    case EIO: return reading ? "Disk-media error" : "Device I/O error";
    case EACCES:
    case EPERM: return "Path/File access error";
    case EROFS: return "Permission denied";
    case EMFILE: return "Too many files";
    }
    return "?";
}

expectation plain(decltype(expectation::what) what)
{
    expectation x;
    x.what = what;
    return x;
}

expectation fatal_at(int e, unsigned op, int channel)
{
    expectation x;
    x.what = expectation::fatal;
    x.message = message_for(e, op);
    x.op = op;
    x.channel = channel;
    return x;
}

expectation rename_failure(bool backup_step, int sys)
{
    expectation x;
    x.what = expectation::rename_failed;
    x.backup_step = backup_step;
    x.sys = sys;
    return x;
}

// The outcome of one failing call, or nothing when the run goes on.
std::optional<expectation> outcome_of(const scenario& s, const traced_call& c, int e, bool after)
{
    const std::string& dir = s.clean_dir;
    const std::string in = dir + "/IN.TXT";
    const std::string out = dir + (in_place(s.v) ? "/IN.$$$" : "/OUT.TXT");
    const std::string bak = dir + "/IN.BAK";
    std::size_t input_closed = s.trace.size();
    for (const traced_call& t : s.trace)
        if (t.kind == "close" && t.path == in)
            input_closed = t.seq;

    // With a stale linked temporary file, the first open reaches the stale
    // file; it is closed (any error ignored) and unlinked, and a new file is
    // made in its place.
    std::size_t stale_unlinked = 0;
    for (const traced_call& t : s.trace)
        if (s.v == variant::stale_temp && t.kind == "unlink" && t.path == out)
            stale_unlinked = t.seq;

    std::size_t input_opened = s.trace.size();  // the first open of the input
    for (const traced_call& t : s.trace)
        if (t.kind == "open" && t.path == in) {
            input_opened = t.seq;
            break;
        }

    if (c.kind == "open") {
        if (c.path == in && c.seq == input_opened)
            return plain(expectation::not_found);
        if (c.path == in) {
            // The input opened again for its lock, before the temporary file.
            expectation x = fatal_at(e, 5, 2);
            x.output_opened = false;
            x.stale_left = s.v == variant::stale_temp;
            return x;
        }
        if (c.path == out) {
            expectation x = fatal_at(e, 5, 2);
            x.output_opened = false;
            x.stale_left = c.seq < stale_unlinked;
            return x;
        }
        if (c.path == dir)
            return std::nullopt;  // the directory sync after the replacement
    } else if (c.kind == "read" && c.path == in) {
        expectation x = fatal_at(e, 3, 1);
        x.read_fault = true;
        return x;
    } else if (c.kind == "write" && c.path == out) {
        // A block written in the loop, or the rest at the sync before the
        // replacement or at the close.
        const unsigned op = c.seq < input_closed ? 2 : in_place(s.v) ? 7 : 4;
        return fatal_at(e, op, 2);
    } else if (c.kind == "fsync") {
        if (c.path == out && e != EROFS)
            return fatal_at(e, 7, 2);
        if (c.path == out || c.path == dir)
            return std::nullopt;
    } else if (c.kind == "close") {
        if (c.path == out && c.seq < stale_unlinked)
            return std::nullopt;
        if (c.path == out)
            return fatal_at(e, 4, 2);
        if (c.path == in || c.path == dir)
            return std::nullopt;
    } else if ((c.kind == "ftruncate" || c.kind == "fchmod") && c.path == out) {
        return fatal_at(e, 5, 2);
    } else if (c.kind == "unlink" && c.path == out && c.seq == stale_unlinked) {
        expectation x = fatal_at(e, 5, 2);
        x.output_opened = false;
        x.stale_left = true;
        return x;
    } else if (c.kind == "unlink" && c.path == bak) {
        // The failed delete of the old backup is ignored; the backup step
        // then finds the name taken.
        expectation x = rename_failure(true, EEXIST);
        x.backup = expectation::old;
        return x;
    } else if (c.kind == "link" && c.path == in && c.path2 == bak) {
        if (e == EPERM)
            return std::nullopt;  // no hard links here: the renames instead
        return rename_failure(true, e);
    } else if (c.kind == "rename") {
        // Without a link the converted text first takes the backup name for
        // an exchange; where there is no exchange either, it goes back.
        if ((c.path == in || c.path == out) && c.path2 == bak)
            return rename_failure(true, e);
        if (c.path == bak && c.path2 == out) {
            expectation x = rename_failure(true, EINVAL);
            x.converted_in_backup = true;
            return x;
        }
        if (c.path == out && c.path2 == in) {
            expectation x = rename_failure(false, e);
            if (s.v != variant::no_links) {
                x.backup = expectation::original;  // the link is made
                x.backup_made = true;
            } else if (after) {
                // Without hard links the original was renamed to the backup
                // name, and putting it back fails as well.
                x.backup = expectation::original;
                x.backup_made = true;
                x.original_missing = true;
            }
            return x;
        }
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
        if (auto x = outcome_of(s, *of_kind[i], e, after))
            return *x;
        if (!after)
            break;
    }
    return plain(expectation::success);
}

std::string report_of(const std::string& message, unsigned op, int channel)
{
    char location[16];
    std::snprintf(location, sizeof location, "%04X:%04X", op, static_cast<unsigned>(channel));
    return "\r\n" + message + " in line No line number in module KALDOR10 at address " +
           location + "\r\n";
}

// Runs the scenario with the fault settings given and checks the result
// against what is expected.
void check_run(const scenario& s, const env_list& fault, const expectation& x)
{
    places& p = places_of(s.v);
    const std::string& dir = p.work.path;
    prepare(s.v, dir, s.original);
    env_list env = base_env(s.v, dir);
    env.insert(env.end(), fault.begin(), fault.end());
    const std::string count_file = p.capture / "counts";
    env.emplace_back("FAULT_COUNT_FILE", count_file);
    const run_result r = run(options(KALDOR_PROGRAM, args_of(s.v), dir, env), p.capture.path);
    const auto counts = read_counts(count_file);

    const std::string in = dir + "/IN.TXT";
    const std::string tmp = dir + "/IN.$$$";
    const std::string bak = dir + "/IN.BAK";
    const std::string out = in_place(s.v) ? tmp : dir + "/OUT.TXT";
    const bool had_old_backup = s.v == variant::old_backup;

    ASSERT_TRUE(r.how.finished) << "the run did not end in time";
    ASSERT_TRUE(r.how.exited) << "ended by signal " << r.how.signal;
    EXPECT_GE(counts.count("injected") ? counts.at("injected") : 0, 1) << "nothing was injected";

    std::vector<std::string> names;
    switch (x.what) {
    case expectation::success:
        EXPECT_EQ(r.how.exit_code, 0);
        EXPECT_EQ(r.out, s.clean_out);
        EXPECT_EQ(r.err, "");
        if (in_place(s.v)) {
            EXPECT_EQ(read_file(in), s.converted);
            EXPECT_EQ(read_file(bak), s.original);
            names = {"IN.BAK", "IN.TXT"};
        } else {
            EXPECT_EQ(read_file(in), s.original);
            EXPECT_EQ(read_file(out), s.converted);
            names = {"IN.TXT", "OUT.TXT"};
        }
        break;

    case expectation::not_found:
        EXPECT_EQ(r.how.exit_code, 1);
        EXPECT_EQ(r.out, std::string(banner) + "IN.TXT not found\r\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(in), s.original);
        names = {"IN.TXT"};
        if (had_old_backup) {
            EXPECT_EQ(read_file(bak), old_backup_text);
            names.insert(names.begin(), "IN.BAK");
        }
        if (s.v == variant::stale_temp) {
            EXPECT_EQ(read_file(tmp), kept_text);
            names.push_back("IN.$$$");
        }
        break;

    case expectation::fatal: {
        EXPECT_EQ(r.how.exit_code, 1);
        EXPECT_EQ(r.err, "");
        const std::string report = report_of(x.message, x.op, x.channel);
        const std::string& o = r.out;
        ASSERT_TRUE(o.size() >= std::strlen(banner) + report.size() &&
                    o.compare(0, std::strlen(banner), banner) == 0 &&
                    o.compare(o.size() - report.size(), report.size(), report) == 0)
            << "expected the banner, converted lines and the report\n" << report
            << "but standard output ends with\n"
            << o.substr(o.size() > 300 ? o.size() - 300 : 0);
        const std::string shown =
            o.substr(std::strlen(banner), o.size() - std::strlen(banner) - report.size());
        EXPECT_TRUE(is_line_prefix(shown, s.converted)) << "the lines shown are not whole lines";
        const std::optional<std::string> written = read_file(out);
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
                EXPECT_TRUE(is_line_prefix(*written, s.converted))
                    << "the output is not a run of whole converted lines (" << written->size()
                    << " bytes)";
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
        EXPECT_EQ(read_file(in), s.original);
        names = {"IN.TXT"};
        if (x.output_opened || x.stale_left)
            names.push_back(in_place(s.v) ? "IN.$$$" : "OUT.TXT");
        if (had_old_backup) {
            EXPECT_EQ(read_file(bak), old_backup_text);
            names.push_back("IN.BAK");
        } else if (in_place(s.v)) {
            EXPECT_FALSE(exists(bak));
        }
        break;
    }

    case expectation::rename_failed: {
        EXPECT_EQ(r.how.exit_code, 1);
        EXPECT_EQ(r.out, s.clean_out);
        std::string line = "kaldor: rename of ";
        if (x.backup_step) {
            line += in + " to " + bak + " failed (" + std::strerror(x.sys) +
                    "); the converted text is in " + (x.converted_in_backup ? bak : tmp) +
                    " and the former text is still in " + in;
        } else {
            line += tmp + " to " + in + " failed (" + std::strerror(x.sys) +
                    "); the converted text is in " + tmp + " and the former text is in ";
            line += x.original_missing ? bak + " only" : x.backup_made ? in + " and " + bak : in;
        }
        EXPECT_EQ(r.err, line + "\n");
        if (x.converted_in_backup) {
            EXPECT_EQ(read_file(bak), s.converted);
            EXPECT_FALSE(exists(tmp));
            EXPECT_EQ(read_file(in), s.original);
            std::vector<std::string> left = {"IN.BAK", "IN.TXT"};
            EXPECT_EQ(list_dir(dir), left) << "files left in the directory";
            return;
        }
        EXPECT_EQ(read_file(tmp), s.converted);
        names = {"IN.$$$"};
        if (x.original_missing) {
            EXPECT_FALSE(exists(in));
        } else {
            EXPECT_EQ(read_file(in), s.original);
            names.push_back("IN.TXT");
        }
        switch (x.backup) {
        case expectation::absent: EXPECT_FALSE(exists(bak)); break;
        case expectation::original: EXPECT_EQ(read_file(bak), s.original); break;
        case expectation::old: EXPECT_EQ(read_file(bak), old_backup_text); break;
        }
        if (x.backup != expectation::absent)
            names.push_back("IN.BAK");
        break;
    }
    }
    if (s.v == variant::stale_temp) {
        EXPECT_EQ(read_file(dir + "/KEEP.DAT"), kept_text) << "the file linked as IN.$$$ changed";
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
    if (kind == "read" || kind == "write") {
        EXPECT_GE(calls, 4) << "the input should take several blocks each way";
    }
    if (GetParam().v == variant::no_links && kind == "link")
        GTEST_SKIP() << "every link fails in this variant";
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
        expectation x = *outcome_of(s, *of_kind[i], then, false);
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
    const long backup = first([&](const traced_call& c) {
        return (c.kind == "link" || c.kind == "rename") && c.path == in && c.path2 == bak;
    });
    const long replace = first([&](const traced_call& c) {
        return c.kind == "rename" && c.path == tmp && c.path2 == in;
    });
    const long dir_sync =
        last([&](const traced_call& c) { return c.kind == "fsync" && c.path == dir; });
    ASSERT_GE(last_write, 0);
    EXPECT_GT(file_sync, last_write) << "the temporary file is not synced after its last write";
    EXPECT_GT(backup, file_sync) << "the backup is made before the converted text is on disk";
    EXPECT_GT(replace, backup) << "the converted text takes the name before the backup is made";
    EXPECT_GT(dir_sync, replace) << "the directory is not synced after the replacement";
}

INSTANTIATE_TEST_SUITE_P(Faults, DurableOrder,
                         ::testing::Values(variant::in_place, variant::old_backup,
                                           variant::no_links, variant::stale_temp),
                         [](const ::testing::TestParamInfo<variant>& info) {
                             return std::string(variant_name(info.param));
                         });

std::vector<sweep_case> all_cases()
{
    std::vector<sweep_case> cases;
    for (variant v : {variant::explicit_output, variant::in_place, variant::old_backup,
                      variant::no_links, variant::stale_temp})
        for (const char* k : kinds)
            cases.push_back({v, k});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, Sweep, ::testing::ValuesIn(all_cases()),
                         sweep_case_name);

}  // namespace
}  // namespace faults
