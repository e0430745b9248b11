// The walk by events over the lines of a block: each byte with a row takes
// a pass of the loop and decides where the next one starts. It is the plain
// path of convert_lines, and the walk by masks (walk_by_masks.hpp) hands it
// the text's last lines and those near the end of the output's room.
// Private to src/convert; internal linkage, as in rules.hpp.
//
// The lines are converted in one walk of 64-byte windows that goes on across
// their ends. A carriage return and the line feed after it pass through as
// the pair they are and start the next line; the spaces before a carriage
// return are marked like those before a space, so that they append nothing,
// which is the trim at the end of the line. The start of each line (leading
// spaces, a full stop, a double quote) is seen to when its line begins.
// Every line that holds a byte the per-line path must see to stops the walk
// at its start: a NUL, a Ctrl-Z, a line feed of its own, a carriage return
// without a line feed, a byte that becomes a carriage return or a line feed,
// a line longer than the caller allows or one not ended within the text.
// (The walk by masks goes on over a byte that becomes a line feed, 8A,
// noting where its line feed is in the result, for the echo.)
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "convert/walk_tables.hpp"

namespace convert {
namespace {

// What the walk needs of a window of 64 bytes: the bytes that need their
// row (those of classify, and a space before a carriage return, which is the
// trim at the end of the line), and the spaces before a space, which append
// nothing and are skipped as one run.
struct window_marks {
    std::uint64_t marks;
    std::uint64_t dropped;
};

template <class Window>
concept marks_lines = requires(const char* s) { Window::template line_marks<rule_set::full>(s); };

template <rule_set Rules, class Window>
[[gnu::always_inline]] inline window_marks marks_of(const char* s)
{
    if constexpr (marks_lines<Window>) {
        return Window::template line_marks<Rules>(s);
    } else {
        const std::uint64_t spaces = Window::spaces(s);
        return {Window::template classify<Rules>(s) | (spaces & Window::mask_of(s + 1, '\r')),
                spaces & Window::mask_of(s + 1, ' ')};
    }
}

// The walk. Window is as for convert_windows, with mask_of(s, c): a bit for
// each of the 64 bytes from s on that is c; or line_marks(s), which gives
// window_marks at once. It starts at the line that begins at from, whose
// result goes to out_from (the walk by masks hands lines over so).
template <rule_set Rules, class Window>
[[gnu::always_inline]] inline lines_converted convert_lines_windows(const char* s, std::size_t n,
                                                                    char* out, std::size_t out_stop,
                                                                    std::size_t longest,
                                                                    std::size_t from = 0,
                                                                    char* out_from = nullptr)
{
    constexpr std::size_t width = 64;
    const line_rows& table = walk_rows<Rules>;
    char* w = out_from != nullptr ? out_from : out;
    char* const out_end = out + out_stop;
    std::size_t line_start = from;  // the line being converted
    char* line_out = w;             // where its result begins
    std::size_t line_limit = 0;     // a carriage return past this ends a line too long
    std::size_t p = from;
    std::size_t q = from;  // the start of the next line
    bool stopped = false;
    const auto finish = [&](bool stop) {
        return lines_converted{line_start, static_cast<std::size_t>(line_out - out), stop};
    };
    const auto put_piece = [&](const piece& x) {
        std::memcpy(w, x.bytes, 8);
        w += x.length;
    };

    // Begins the line at q: what is written so far is kept. False when the
    // walk ends there (stopped says why); else p is where the line's rules
    // begin.
    const auto begin_line = [&]() -> bool {
        for (;;) {
            line_start = q;
            line_out = w;
            if (w >= out_end || q >= n)
                return false;
            line_limit = q + longest;
            if (!special_starts.at[code_at(s, q)]) {
                p = q;  // the common line: nothing to see to at its start
                return true;
            }
            std::size_t f = q;
            while (f < n && s[f] == ' ')
                ++f;  // the trim at the start
            if (f >= n) {
                stopped = true;
                return false;
            }
            if (s[f] == '.') {
                // A full-stop line gives the empty line; only its end is
                // sought, by the bytes that decide where the reader ends a line.
                const std::size_t e = stop_line_end(s, n, q, f, longest);
                if (e == n) {
                    stopped = true;
                    return false;
                }
                put_piece(line_end);
                q = e + 2;
                continue;
            }
            p = f;
            if (s[f] == '"') {
                put_piece(opening_quote);  // a double quote in the first place opens
                p = f + 1;
            }
            return true;
        }
    };
    if (!begin_line())
        return finish(stopped);

    while (p < n) {
        const std::size_t base = p;
        const std::size_t rest = n - p;
        window_marks marks = marks_of<Rules, Window>(s + p);
        std::uint64_t mask = marks.marks;
        std::size_t end = p + width;
        if (rest < width) {
            mask &= (std::uint64_t{1} << rest) - 1;
            marks.dropped &= (std::uint64_t{1} << rest) - 1;
            end = n;
        }
        while (mask != 0) {
            const std::size_t i = static_cast<std::size_t>(std::countr_zero(mask));
            const std::size_t at = base + i;
            Window::copy64(w, s + p);  // the plain bytes before it
            w += at - p;
            const line_row& r = table.at[code_at(s, at)];
            std::size_t done;  // the bytes of the window consumed
            if (r.role == line_role::row) [[likely]] {
                // The byte after it is always read, even past the text: a
                // line whose last byte is in the text's last place does not
                // end within the text, so its result is never kept.
                const unsigned paired = code_at(s, at + 1) == r.partner;
                std::memcpy(w, r.bytes[paired], 8);
                w += r.length[paired];
                // A run of spaces before a space appends nothing and is
                // taken at once; the last space of the run keeps its own mark,
                // or is a plain byte. Any other byte has no run.
                const auto run = static_cast<std::size_t>(std::countr_zero(~(marks.dropped >> i)));
                const std::size_t consumed = run > 1 + paired ? run : 1 + paired;
                p = at + consumed;
                done = i + consumed;
            } else if (r.role == line_role::line_end) {
                if (at + 1 >= n || s[at + 1] != '\n' || at > line_limit)
                    return finish(true);
                put_piece(line_end);
                q = at + 2;
                if (!begin_line())
                    return finish(stopped);
                // The window's marks hold for the next line too, from p on.
                done = p - base;
            } else if (Rules == rule_set::full && r.role == line_role::code) {
                // A backslash code; a backslash at the end of the line is
                // dropped and the carriage return ends the line.
                if (at + 1 >= n)
                    return finish(true);
                const unsigned next = code_at(s, at + 1);
                const line_role after = table.at[next].role;
                if (after == line_role::line_end) {
                    p = at + 1;  // the carriage return keeps its mark
                } else if (after == line_role::per_line) {
                    return finish(true);  // the reader's business
                } else {
                    const code_row& code = code_rows.at[next];
                    put_piece(code.appended);
                    p = at + 2;
                    if (code.number)
                        while (p < n && is_digit(code_at(s, p)))
                            ++p;
                }
                done = p - base;
            } else {
                return finish(true);
            }
            // What was consumed loses its marks.
            mask = done >= width ? 0 : mask & (~std::uint64_t{0} << done);
        }
        if (p < end) {
            Window::copy64(w, s + p);
            w += end - p;
            p = end;
        }
    }
    return finish(true);  // the last line did not end within the text
}

}  // namespace
}  // namespace convert
