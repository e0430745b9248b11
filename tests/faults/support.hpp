// Helpers of the fault tests: running the programs in scratch directories
// with bounded waits, the fault library's environment, files and texts.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace faults {

constexpr const char* banner = "KALDOR Plaintext Converer, Version 1.0\r\n";

// A fresh directory under /tmp with a short path (the programs refuse
// full paths longer than 129 bytes), removed with its files at the end.
struct scratch_dir {
    std::string path;  // real path, without a trailing slash
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Empties a directory (files only; the programs make no subdirectories).
void clear_dir(const std::string& dir);

std::optional<std::string> read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data, mode_t mode = 0644);
bool exists(const std::string& path);

// The names in a directory, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string& dir);

using env_list = std::vector<std::pair<std::string, std::string>>;

// The environment entries that load the fault library into a program:
// LD_PRELOAD (after the sanitizer run-time when the programs need it
// first) and FAULT_DIR.
env_list fault_env(const std::string& dir);

struct spawn_options {
    std::string program;
    std::vector<std::string> args;  // after the program name
    std::string cwd;
    env_list env;                   // added to (or replacing in) the test's environment
    int stdin_fd = -1;              // -1: /dev/null
    int stdout_fd = -1;             // -1: /dev/null
    int stderr_fd = -1;             // -1: /dev/null
    bool close_standard = false;    // start with descriptors 0, 1 and 2 closed
};

spawn_options options(std::string program, std::vector<std::string> args, std::string cwd,
                      env_list env = {});

// Starts the program; the given descriptors are not closed here.
pid_t spawn(const spawn_options& o);

struct wait_result {
    bool finished = false;  // false: still running at the deadline
    bool exited = false;
    int exit_code = -1;
    int signal = 0;
    bool stopped = false;   // only with wait_for_stop
};

// Waits at most `seconds` for the child to end; on the deadline the child
// is killed and reaped and finished stays false.
wait_result wait_bounded(pid_t pid, double seconds);

// Waits at most `seconds` for the child to stop (SIGSTOP) or end. A child
// that does neither is killed and reaped.
wait_result wait_for_stop(pid_t pid, double seconds);

// Kills a child with SIGKILL and reaps it (bounded).
void kill_and_reap(pid_t pid);

struct run_result {
    wait_result how;
    std::string out;
    std::string err;
};

// Runs the program to its end (bounded by `seconds`), capturing standard
// output and standard error in files of `capture_dir`, standard input from
// /dev/null.
run_result run(spawn_options o, const std::string& capture_dir, double seconds = 30);

// Deterministic DOS text of about `size` bytes: lines ended by CR LF whose
// conversion changes them (quotes, blank runs, angle brackets, backslash
// codes), of varied lengths, with no other CR or LF.
std::string dos_text(std::size_t size);

// True when `part` is a prefix of `whole` that ends at a line end (or is
// empty, or is all of it).
bool is_line_prefix(const std::string& part, const std::string& whole);

// The first `lines` CR LF lines of text.
std::string first_lines(const std::string& text, std::size_t lines);

std::string errno_name(int e);

// The "name value" lines of the fault library's count file.
std::map<std::string, long long> read_counts(const std::string& file);

}  // namespace faults
