// Standard input as the DOS keyboard.
#pragma once

#include <cstddef>

namespace runtime {

// Notes once whether standard input is a terminal.
void keyboard_start();

bool keyboard_is_terminal();

// What the keyboard typed, as DOS gives it: a terminal gives a line feed
// for the Enter key, DOS a carriage return and a line feed. Expands the n
// bytes in buffer in place (it has room for 2 * n) and returns the new
// count.
std::size_t expand_enter_keys(char* buffer, std::size_t n);

// Waits for one key on the terminal, without echo, after discarding what was
// typed ahead; the rest of what that key sends (an escape sequence) is
// discarded too. SIGTERM, SIGHUP or SIGQUIT during the wait put the terminal
// settings back before they end the run.
void wait_for_key();

}  // namespace runtime
