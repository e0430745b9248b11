// The programs on a pseudo-terminal: the terminal itself, runs with its
// slave as standard output (and input), and the key wait after a fatal
// report: watching a run until it waits, and pressing a key until it ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support.hpp"

namespace support {

// A pseudo-terminal; the program gets the slave side.
struct pty {
    int master = -1;
    int slave = -1;

    pty() = default;
    pty(const pty&) = delete;
    pty& operator=(const pty&) = delete;
    ~pty();
    void close_slave();
};

enum class line_mode { raw, cooked_without_signals };

// Opens a pseudo-terminal of the given width (0: unknown). Raw: no output
// processing (the bytes the program writes arrive unchanged) and no echo.
// Cooked: line editing and echo, but no signals from typed keys.
bool open_pty(pty& t, unsigned short columns, line_mode mode);

// Reads what the master has within ms milliseconds (less when it ends).
// Returns false once the slave side is closed everywhere.
bool read_master(int master, std::string& into, int ms);

// Writes all of bytes to the master, as typed keys.
void write_master(int master, std::string_view bytes);

// Waits up to ms milliseconds until a typed key stands in the terminal's
// input queue (the slave side is readable): the terminal takes typed keys
// in work of its own, which a busy machine may hold back. For raw mode,
// where no echo shows them.
bool typed_key_queued(const pty& t, int ms);

// Takes what is left on the terminal after the program has ended.
void drain_master(int master, std::string& into);

// Where a run on the terminal leaves its standard error.
std::string terminal_stderr_path(const scratch& s);

// Starts the program in a new session with the terminal's slave as standard
// output (and as standard input when stdin_too), then lets go of the slave.
pid_t start_on_terminal(const scratch& s, const program& p, pty& t,
                        const std::vector<std::string>& args, bool stdin_too);

struct terminal_run {
    int exit_code = -1;
    bool timed_out = false;
    std::string screen;  // every byte read from the master
    std::string err;
};

// Runs the program as start_on_terminal does, collecting the master's bytes
// until the program has ended and the terminal is drained. Bounded.
terminal_run run_on_terminal(const scratch& s, const program& p, pty& t,
                             const std::vector<std::string>& args, bool stdin_too);

using steady = std::chrono::steady_clock;

// A run on the terminal as the tests of the key wait follow it.
struct terminal_watch {
    terminal_watch(int master_side, pid_t child) : master(master_side), pid(child) {}

    int master;
    pid_t pid;
    std::string screen;  // every byte read from the master so far
    ending end;          // how it ended, once it has
    bool running = true;
    steady::time_point deadline = steady::now() + std::chrono::seconds(20);
};

// Reads the master until reached() holds or the program ends or the
// deadline passes; true when reached() held while the program ran.
bool watch_until(terminal_watch& w, const std::function<bool()>& reached);

// True when the terminal seen through watch (another handle on the slave)
// has echo off: the program is in its key wait.
bool echo_is_off(int watch);

// Presses key, and again every `again` in case it was lost, until the
// program ends; the program still running at the deadline is killed and
// the result is false. The terminal is drained at the end.
bool press_until_end(terminal_watch& w, std::string_view key, std::chrono::milliseconds again);

}  // namespace support
