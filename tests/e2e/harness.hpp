// A small harness for running the built programs in scratch directories:
// exact input bytes, an exact argument vector, standard input from a chosen
// file, standard output and standard error captured apart, the exit status,
// and the files left behind. Every wait is bounded; a child that hangs is
// killed and the run is marked as timed out.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

struct program {
    const char* name;    // "kaldor" or "temp"
    const char* path;    // the built executable
    const char* module;  // the eight characters shown in the fatal report
    bool full_rules;
};

extern const program kaldor;
extern const program temp;
extern const std::vector<program> both_programs;

constexpr std::string_view banner = "KALDOR Plaintext Converer, Version 1.0\r\n";

// The fatal report, as written after whatever came before it.
std::string report(std::string_view message, const program& p, std::string_view location);

// A fresh directory for one test, removed with everything in it at the end.
// Runs happen in `work`; captured output is kept beside it, so that the
// entries of `work` are only what the program and the test put there.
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
std::string read_file(const std::string& path);
void make_dir(const std::string& path);
void make_symlink(const std::string& target, const std::string& path);
void make_hard_link(const std::string& existing, const std::string& path);

// Everything below dir: relative path -> content. A directory appears as
// "NAME/" with an empty value, a symbolic link as "NAME@" with its target.
using tree = std::map<std::string, std::string>;
tree snapshot(const std::string& dir);

// Writes every entry of t below dir (the same notation as snapshot).
void populate(const std::string& dir, const tree& t);

struct run_spec {
    std::vector<std::string> args;  // after the program's name, exactly as given
    std::string cwd;                // empty: the scratch's work directory
    std::string stdin_path = "/dev/null";
    int stdin_fd = -1;              // when set, used instead of stdin_path
    int stdout_fd = -1;             // when set, standard output goes there and is not captured
    bool new_session = false;       // setsid, and a terminal on stdin or stdout becomes the controlling one
    bool close_stdin = false;       // start the program with standard input closed
    bool close_stdout = false;      // start the program with standard output closed
    bool stdout_pipe = false;       // capture standard output through a pipe instead of a file
    long file_size_limit = 0;       // when set, the program's limit on the size of a file it writes
    int timeout_ms = 30000;
};

struct run_result {
    int exit_code = -1;     // -1 unless the program exited
    int term_signal = 0;    // the signal that ended it, if any
    bool timed_out = false; // killed by the harness
    std::string out;        // standard output (empty when stdout_fd was given)
    std::string err;        // standard error
};

run_result run_with(const scratch& s, const program& p, const run_spec& how);

// A run with the given words, standard input from /dev/null.
run_result run(const scratch& s, const program& p, const std::vector<std::string>& args);

// Lower-level pieces for tests that talk to the child while it runs.
pid_t spawn(const program& p, const run_spec& how, const std::string& cwd, int out_fd, int err_fd);

// Waits up to timeout_ms for pid; on a timeout kills it (and reaps it) and
// returns false. On success *status holds the wait status.
bool wait_bounded(pid_t pid, int timeout_ms, int* status);

// True while pid has not ended; reaps it and stores the status when it has.
bool still_running(pid_t pid, int* status);

// Success when the run ended by itself with exit status `code` and wrote
// nothing on standard error.
::testing::AssertionResult exited(const run_result& r, int code);

// Shows bytes with the control and high ones escaped, for failure messages.
std::string visible(std::string_view bytes);

}  // namespace e2e
