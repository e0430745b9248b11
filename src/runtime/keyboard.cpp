// The keyboard: whether standard input is a terminal, the Enter key as DOS
// gives it, and the key wait of the fatal report.

#include "runtime/keyboard.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace runtime {
namespace {

bool stdin_terminal = false;

// The terminal settings the key wait changed, put back by a signal that ends
// the run during the wait.
termios saved_terminal{};
volatile std::sig_atomic_t terminal_changed = 0;
constexpr int ending_signals[] = {SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restore_terminal_and_end(int sig)
{
    if (terminal_changed)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// A signal that ends the run during the wait puts the terminal back first.
void restore_terminal_on_ending_signals()
{
    struct sigaction ending{};
    ending.sa_handler = restore_terminal_and_end;
    sigemptyset(&ending.sa_mask);
    for (const int sig : ending_signals)
        sigaddset(&ending.sa_mask, sig);
    for (const int sig : ending_signals)
        ::sigaction(sig, &ending, nullptr);
}

// One key press may send several bytes (an arrow key's escape sequence):
// what follows the first within a moment is part of it, and none of it may
// reach the shell afterwards. raw is the terminal's setting for the wait.
void discard_rest_of_key(termios raw)
{
    raw.c_cc[VMIN] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    char rest[64];
    for (int rounds = 0; rounds < 64; ++rounds) {
        pollfd more{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&more, 1, 50);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || ::read(STDIN_FILENO, rest, sizeof rest) <= 0)
            break;
    }
    ::tcflush(STDIN_FILENO, TCIFLUSH);
}

}  // namespace

void keyboard_start() { stdin_terminal = ::isatty(STDIN_FILENO) == 1; }

bool keyboard_is_terminal() { return stdin_terminal; }

std::size_t expand_enter_keys(char* buffer, std::size_t n)
{
    const std::size_t lf = static_cast<std::size_t>(std::count(buffer, buffer + n, '\n'));
    std::size_t to = n + lf;
    for (std::size_t from = n; from-- > 0;) {
        buffer[--to] = buffer[from];
        if (buffer[from] == '\n')
            buffer[--to] = '\r';
    }
    return n + lf;
}

void wait_for_key()
{
    if (::tcgetattr(STDIN_FILENO, &saved_terminal) != 0)
        return;
    restore_terminal_on_ending_signals();
    const timespec pause{0, 250 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
    ::tcflush(STDIN_FILENO, TCIFLUSH);
    termios raw = saved_terminal;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    terminal_changed = 1;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    char key;
    while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    discard_rest_of_key(raw);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    terminal_changed = 0;
}

}  // namespace runtime
