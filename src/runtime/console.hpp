// Console output: the screen when standard output is a terminal, otherwise
// the exact bytes of redirected output.
#pragma once

#include <string>
#include <string_view>

namespace runtime {

// Notes once whether standard input and output are terminals and the width
// of the screen.
void console_start();

bool console_is_terminal();
bool keyboard_is_terminal();

// Prints s and a line end. Redirected, every carriage return and line feed
// inside s becomes the pair 13, 10; on a terminal the text is drawn as on a
// DOS screen.
void print_line(std::string_view s);

// print_line for a line that holds no carriage return or line feed, given
// with its line end (13, 10) in bytes that stay where they are until the
// next console_flush: redirected output takes them from there instead of
// copying them.
void echo_kept_line(std::string_view line_and_end);

// Writes s as the output of the device CON: unchanged when redirected (byte
// 26 is never sent), drawn on the screen like print_line otherwise.
void console_write_device(std::string_view s);

// Writes the fatal report's text after whatever was printed before.
void console_write_report(std::string_view s);

// Writes out what is buffered for standard output.
void console_flush();

// Waits for one key on the terminal, without echo, after discarding what was
// typed ahead. SIGTERM, SIGHUP or SIGQUIT during the wait put the terminal
// settings back before they end the run.
void wait_for_key();

// Draws s for a terminal of the given width, starting at column *column
// (0-based) and leaving the new column there. Exposed for the tests.
void render_for_terminal(std::string_view s, unsigned width, unsigned& column, std::string& out);

}  // namespace runtime
