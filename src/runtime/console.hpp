// Console output: the screen when standard output is a terminal, otherwise
// the exact bytes of redirected output. The keyboard is keyboard.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace runtime {

// Notes once whether standard output is a terminal and the width of the
// screen.
void console_start();

// Takes the memory that drawing on a terminal needs, so that the run takes
// none later; call it once the banner is shown.
void console_reserve();

bool console_is_terminal();

// Prints s and a line end. Redirected, every carriage return and line feed
// inside s becomes the pair 13, 10; on a terminal the text is drawn as on a
// DOS screen.
void print_line(std::string_view s);

// print_line for a line that holds no carriage return or line feed, given
// with its line end (13, 10) in bytes that stay where they are until the
// next console_flush: redirected output takes them from there instead of
// copying them.
void echo_kept_line(std::string_view line_and_end);

// echo_kept_line for lines one after another, each with its line end, in
// bytes kept the same way, of which the count at line_feeds (offsets in
// lines, in order) are line feeds inside a line: each shows as 13, 10, as
// print_line shows it. For redirected output: on a terminal the lines must
// be printed one by one.
void echo_kept_lines(std::string_view lines, const std::uint32_t* line_feeds, std::size_t count);

// Writes s as the output of the device CON: unchanged when redirected (byte
// 26 is never sent), drawn on the screen like print_line otherwise.
void console_write_device(std::string_view s);

// Writes the fatal report's text after whatever was printed before.
void console_write_report(std::string_view s);

// Writes out what is buffered for standard output.
void console_flush();

// The errno of a write to standard output that was refused, 0 when none was
// or when the refusal was a broken pipe (EPIPE), which is no failure of the
// run. A write that would block is waited for, never refused.
int console_failure();

}  // namespace runtime
