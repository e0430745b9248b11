// What every suite that runs the built programs shares: scratch directories,
// files and snapshots of them, runs with a bounded wait (standard input from
// a chosen file or descriptor, standard output and error captured apart, the
// fault library's environment), the texts the programs write, and a table
// runner for runs that are checked by their files and output alone.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support {

// ------------------------------------------------------------------ programs

struct program {
    const char* name;    // "kaldor" or "temp": also the file name of the program
    const char* built;   // where the build put it (or another program's path)
    const char* module;  // the eight characters shown in the fatal report
    bool full_rules;
};

extern const program kaldor;
extern const program temp;
extern const std::vector<program> both_programs;

// The environment variable that names a directory holding copies of kaldor,
// temp and the fault library; when set, the tests run those instead of the
// built ones (for a run as another user, who may not reach the build tree).
constexpr const char* programs_dir_variable = "KALDOR_TEST_PROGRAMS";

// The program's file: in the directory above when it is set, else as built.
std::string path_of(const program& p);

// ------------------------------------------------------------------ texts

constexpr std::string_view banner = "KALDOR Plaintext Converer, Version 1.0\r\n";

// The usage block, shown for an empty command line, --help and a refused one.
constexpr std::string_view usage_block =
    "Usage (from DOS command prompt):\r\n"
    "\r\n"
    "\tA>KALDOR <input-filename> [<output-filename>]\r\n"
    "\r\n"
    "<Output-filename> is optional, and if omitted, writes\r\n"
    "the output to the input filename, renaming the orig-\r\n"
    "to filetype BAK.\r\n";

// The line on standard error after a refused command line (three or more
// arguments, or an empty one), without "PROGRAM: " and the line feed.
constexpr const char* one_file_at_a_time =
    "one file at a time: {program} INPUT [OUTPUT]; for many files: "
    "for f in *.txt; do {program} \"$f\" </dev/null; done";

// The fatal report as written after whatever came before it; the location
// is the operation and the channel, "0005:0002".
std::string report(std::string_view message, const program& p, std::string_view location);

// The warnings of a run that succeeds, without "PROGRAM: " and the line
// feed. A text with line feeds and no carriage return, from the file `name`
// (as typed, quoted for a shell where it must be), whose hint writes to
// `dos_name`:
std::string unix_line_ends_warning(const std::string& name, const std::string& dos_name);
// the same read from CON: `then` is what the hint pipes awk into
// ("kaldor CON OUT.TXT");
std::string unix_line_ends_warning_from_con(const std::string& name, const std::string& then);
// a text that ended at a Ctrl-Z at `offset` with text after it, `after`
// bytes in all (-1: not counted, the input is no regular file).
std::string ctrl_z_warning(const std::string& name, long long offset, long long after);
// A name as the lines on standard error show it, so that it can be pasted
// into a shell: as it is where every byte is a letter, a digit or one of
// %+,-./:=@_; else in single quotes (each ' as '\''), or as $'...' where it
// holds a control byte (that byte as \NNN, each \ as \\ and ' as \').
std::string quoted_name(std::string_view name);

// The line on standard error when the backup step of an in-place run fails
// (host paths of the input, the backup and the temporary file), with the
// cause of a taken backup name after it where one is given.
std::string backup_failed_line(const program& p, const std::string& in, const std::string& bak,
                               const std::string& tmp, int errnum, const std::string& cause = {});

// Where the former text is after the replacement itself failed.
enum class former_text { in_input, in_input_and_backup, in_backup_only };

// The line on standard error when the converted text could not take the
// input's name.
std::string replacement_failed_line(const program& p, const std::string& in,
                                    const std::string& bak, const std::string& tmp, int errnum,
                                    former_text where);

// Shows bytes with the control and high ones escaped, for failure messages.
std::string visible(std::string_view bytes);

// Deterministic DOS text of about `size` bytes: lines ended by CR LF whose
// conversion changes them (quotes, blank runs, angle brackets, backslash
// codes), of varied lengths, with no other CR or LF.
std::string dos_text(std::size_t size);

// True when `part` is a prefix of `whole` that ends at a line end (or is
// empty, or is all of it).
bool is_line_prefix(const std::string& part, const std::string& whole);

// The first `lines` CR LF lines of text.
std::string first_lines(const std::string& text, std::size_t lines);

// ------------------------------------------------------------------ files

// A fresh directory for one test, removed with everything in it at the end.
// Runs happen in `work`; captured output and other files of the test are
// kept beside it in `root`, so that the entries of `work` are only what the
// program and the test put there. Both are real paths (the programs show
// host paths in some messages) and short (they refuse full paths longer
// than 129 bytes); the base is $TMPDIR, else /tmp.
struct scratch {
    std::string root;
    std::string work;

    scratch();
    ~scratch();
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;

    // A path inside work; "/" separates components.
    std::string at(std::string_view relative) const;
};

void write_file(const std::string& path, std::string_view bytes, unsigned mode = 0644);
std::string read_file(const std::string& path);  // throws when it cannot be read
std::optional<std::string> read_if_present(const std::string& path);
bool exists(const std::string& path);
void make_dir(const std::string& path);
void make_symlink(const std::string& target, const std::string& path);
void make_hard_link(const std::string& existing, const std::string& path);

// What shows that a file was touched: its inode, modification time and
// permission bits.
struct file_state {
    ino_t ino = 0;
    long mtime_sec = 0;
    long mtime_nsec = 0;
    unsigned mode = 0;
    bool operator==(const file_state&) const = default;
};
file_state state_of(const std::string& path);  // of the entry itself (lstat)

// Who owns an entry and its permission bits (lstat).
struct owner {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    bool operator==(const owner&) const = default;
};
owner owner_of(const std::string& path);  // a missing entry is a test failure

// Puts the modification time well in the past, so that any write shows.
void age(const std::string& path);

// Removes everything below dir, leaving dir itself.
void clear_dir(const std::string& dir);

// The names in a directory, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string& dir);

// Everything below dir: relative path -> content. A directory appears as
// "NAME/" with an empty value, a symbolic link as "NAME@" with its target.
using tree = std::map<std::string, std::string>;
tree snapshot(const std::string& dir);

// Writes every entry of t below dir (the same notation as snapshot).
void populate(const std::string& dir, const tree& t);

// ------------------------------------------------------------------ runs

using env_list = std::vector<std::pair<std::string, std::string>>;

struct run_setup {
    std::vector<std::string> args;  // after the program's name, exactly as given
    std::string cwd;                // empty: the scratch's work directory (run_with)
    env_list env;                   // added to (or replacing in) the test's environment
    std::string stdin_path = "/dev/null";
    int stdin_fd = -1;              // when set, used instead of stdin_path
    int stdout_fd = -1;             // when set, standard output goes there and is not captured
    int stderr_fd = -1;             // when set, standard error goes there and is not captured
    bool new_session = false;       // setsid, and a terminal on stdin or stdout becomes the controlling one
    bool close_stdin = false;       // start the program with standard input closed
    bool close_stdout = false;      // start the program with standard output closed
    bool close_stderr = false;      // start the program with standard error closed
    bool stdout_pipe = false;       // capture standard output through a pipe instead of a file
    long file_size_limit = 0;       // when set, the program's limit on the size of a file it writes
    long address_space_limit = 0;   // when set, the program's limit on its address space (ulimit -v)
    int timeout_ms = 30000;
};

// How a child ended, or that it did not.
struct ending {
    bool timed_out = false;  // killed by the tests at the deadline
    int exit_code = -1;      // -1 unless the program exited
    int signal = 0;          // the signal that ended it, if any
    bool stopped = false;    // stopped by a signal (wait_for_stop only)
};

struct run_result {
    ending end;
    std::string out;  // standard output (empty when stdout_fd was given)
    std::string err;  // standard error (empty when stderr_fd was given)
    std::string program;  // the name of the program that ran
};

// Runs p to its end in s (how.cwd, else s.work), capturing standard output
// and standard error beside the work directory.
run_result run_with(const scratch& s, const program& p, const run_setup& how);

// A run with the given words, standard input from /dev/null.
run_result run(const scratch& s, const program& p, const std::vector<std::string>& args);

// Starts p in how.cwd with the standard handles of how (a descriptor not
// given is /dev/null); the descriptors given are not closed here.
pid_t spawn(const program& p, const run_setup& how);

// Waits up to timeout_ms for the child to end; on the deadline it is killed
// and reaped, and the ending says timed_out.
ending wait_bounded(pid_t pid, int timeout_ms);

// The same, but a child that stops (SIGSTOP) counts as an ending too.
ending wait_for_stop(pid_t pid, int timeout_ms);

// True while the child has not ended; once it has, it is reaped and *how
// says how it ended.
bool still_running(pid_t pid, ending* how);

// Kills the child with SIGKILL and reaps it (bounded).
void kill_and_reap(pid_t pid);

// Writes all of data to a non-blocking descriptor (a pipe or FIFO to a
// running program) within timeout_ms; false when it could not.
bool write_bounded(int fd, std::string_view data, int timeout_ms);

// Waits until a path exists, at most timeout_ms.
bool wait_for_file(const std::string& path, int timeout_ms);

// Success when the program ended by itself with exit status `code`.
::testing::AssertionResult exit_status(const ending& e, int code);

// Success when the run ended by itself with exit status `code` and its
// standard error is as every run's must be: nothing after a success (0);
// after a failure exactly one line, "PROGRAM: FILE: what and why", with no
// raw control byte.
::testing::AssertionResult exited(const run_result& r, int code);

// exited(r, 1), and the line on standard error is "PROGRAM: " + line.
::testing::AssertionResult failed_with(const run_result& r, const std::string& line);

// The run ended by itself with exit status 0, and standard error holds
// exactly the warning "PROGRAM: " + line; a null or empty line: nothing at
// all, as exited(r, 0).
::testing::AssertionResult warned_with(const run_result& r, const char* line);
::testing::AssertionResult warned_with(const run_result& r, const std::string& line);

// The line on standard error for a failure: "PROGRAM: " + what + "\n".
std::string error_line(const program& p, const std::string& what);

// The standard output and converted file of a clean run of p on text, with
// an explicit output, in a scratch directory of its own.
struct reference {
    std::string converted;
    std::string out;
};
reference convert_cleanly(const program& p, const std::string& text);

// ------------------------------------------------------------------ the fault library

// The entries that load the fault library into a program: LD_PRELOAD (after
// the sanitizer run-time when the programs need it first) and FAULT_DIR.
env_list fault_env(const std::string& dir);

std::string errno_name(int e);

// The "name value" lines of the fault library's count file.
std::map<std::string, long long> read_counts(const std::string& file);

// One line of the fault library's trace (FAULT_TRACE).
struct traced_call {
    std::string kind;
    long n = 0;          // its number among the calls of its kind, from 1
    std::string path;
    std::string path2;   // the new name of a rename or link, "-" else
    std::size_t seq = 0; // its place among all counted calls, from 0
    std::string result;  // "ok", "stop", "after", "short", or the injected errno's name
};

std::vector<traced_call> read_trace(const std::string& file);

// A run that the fault library stopped at a chosen call (FAULT_STOP), with
// its standard output and error in files beside the work directory.
struct held_run {
    pid_t pid = -1;
    std::string out_file, err_file;
    bool stopped = false;  // it stopped within the time allowed
};

// Starts p as how says (its env asks the fault library for the stop), with
// standard output and error to TAG.out and TAG.err, and waits until it
// stops.
held_run start_held(const scratch& s, const program& p, run_setup how, const std::string& tag = "held");

// Lets a held run go on, and waits for its end (its run_result names no
// program).
run_result resume(const held_run& h, int timeout_ms = 30000);

// ------------------------------------------------------------------ case tables

// A run checked by its exit status, its standard output, its standard error
// and the files of its directory before and after.
struct file_case {
    const char* title = "";
    std::vector<std::string> args{};
    tree before{};
    std::string out{};                    // standard output after the banner
    const char* fatal_message = nullptr;  // a fatal report after out
    const char* fatal_location = nullptr; // its location; nullptr: "0005:0002"
    int status = 0;
    tree after{};
    bool unchanged = false;               // true: after is before
    std::string stdin_text{};             // standard input; empty: /dev/null
    // The line on standard error after "PROGRAM: " (without its line feed),
    // "{program}" standing for the program's name: for a failure, its line
    // (nullptr: any one line of the right form); for a success, its warning
    // (nullptr: standard error stays empty).
    const char* err = nullptr;
    bool stdin_pipe = false;              // stdin_text comes through a pipe, not a file
};

// Runs the case with p in a fresh scratch directory and checks it.
void expect_case(const program& p, const file_case& c);

// Every case with every program given.
void expect_cases(const std::vector<program>& programs, const std::vector<file_case>& cases);

}  // namespace support
