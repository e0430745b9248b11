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

// Where the walk is: what it reads and writes, and the line it is in.
struct event_walk {
    const char* s;
    std::size_t n;
    char* out;      // the start of the result
    char* out_end;  // out + out_stop
    std::size_t longest;
    char* w;                 // where the result goes on
    std::size_t line_start;  // the line being converted
    char* line_out;          // where its result begins
    std::size_t line_limit;  // a carriage return past this ends a line too long
    std::size_t p;           // where the rules go on
    std::size_t q;           // the start of the next line
    bool stopped;            // why the walk ended: at a line it leaves
};

inline lines_converted finish(const event_walk& k)
{
    return lines_converted{k.line_start, static_cast<std::size_t>(k.line_out - k.out), k.stopped};
}

// Ends the walk at the start of the line it is in, which it leaves.
inline bool stop(event_walk& k)
{
    k.stopped = true;
    return false;
}

inline void put_piece(char*& w, const piece& x)
{
    std::memcpy(w, x.bytes, 8);
    w += x.length;
}

// Begins the line at q: what is written so far is kept. False when the walk
// ends there (stopped says why); else p is where the line's rules begin.
inline bool begin_line(event_walk& k)
{
    for (;;) {
        k.line_start = k.q;
        k.line_out = k.w;
        if (k.w >= k.out_end || k.q >= k.n)
            return false;
        k.line_limit = k.q + k.longest;
        if (!special_starts.at[code_at(k.s, k.q)]) {
            k.p = k.q;  // the common line: nothing to see to at its start
            return true;
        }
        const line_start start = start_of_line(k.s, k.q, k.n);
        if (start.first >= k.n)
            return stop(k);
        if (start.empty) {
            // A full-stop line gives the empty line; only its end is
            // sought, by the bytes that decide where the reader ends a line.
            const std::size_t e = stop_line_end(k.s, k.n, k.q, start.first, k.longest);
            if (e == k.n)
                return stop(k);
            put_piece(k.w, line_end);
            k.q = e + 2;
            continue;
        }
        k.p = start.first;
        if (start.opens) {
            put_piece(k.w, opening_quote);
            k.p = start.first + 1;
        }
        return true;
    }
}

// The row of the byte at `at`, the i-th of the window, and the run of
// spaces after it; returns the bytes of the window consumed. The byte after
// it is always read, even past the text: a line whose last byte is in the
// text's last place does not end within the text, so its result is never
// kept.
[[gnu::always_inline]] inline std::size_t walk_row(event_walk& k, const line_row& r, std::size_t at,
                                                   std::size_t i, std::uint64_t dropped)
{
    const unsigned paired = code_at(k.s, at + 1) == r.partner;
    std::memcpy(k.w, r.bytes[paired], 8);
    k.w += r.length[paired];
    // A run of spaces before a space appends nothing and is taken at once;
    // the last space of the run keeps its own mark, or is a plain byte. Any
    // other byte has no run.
    const auto run = static_cast<std::size_t>(std::countr_zero(~(dropped >> i)));
    const std::size_t consumed = run > 1 + paired ? run : 1 + paired;
    k.p = at + consumed;
    return i + consumed;
}

// A carriage return at `at`: the end of the line, and the next one begun.
inline bool walk_line_end(event_walk& k, std::size_t at)
{
    if (at + 1 >= k.n || k.s[at + 1] != '\n' || at > k.line_limit)
        return stop(k);
    put_piece(k.w, line_end);
    k.q = at + 2;
    return begin_line(k);  // the window's marks hold for the next line too, from p on
}

// A backslash code at `at`; a backslash at the end of the line is dropped
// and the carriage return ends the line.
inline bool walk_code(event_walk& k, std::size_t at)
{
    if (at + 1 >= k.n)
        return stop(k);
    const unsigned next = code_at(k.s, at + 1);
    if (next == '\r') {
        k.p = at + 1;  // the carriage return keeps its mark
        return true;
    }
    if (!code_takes.at[next])
        return stop(k);  // the reader's business
    k.p = apply_code(k.s, k.n, at + 1, k.w);
    return true;
}

// One window from p on. False when the walk ends in it.
template <rule_set Rules, class Window>
[[gnu::always_inline]] inline bool walk_window(event_walk& k)
{
    constexpr std::size_t width = 64;
    const std::size_t base = k.p;
    const std::size_t rest = k.n - k.p;
    window_marks marks = marks_of<Rules, Window>(k.s + k.p);
    std::uint64_t mask = marks.marks;
    std::size_t end = k.p + width;
    if (rest < width) {
        mask &= (std::uint64_t{1} << rest) - 1;
        marks.dropped &= (std::uint64_t{1} << rest) - 1;
        end = k.n;
    }
    while (mask != 0) {
        const std::size_t i = static_cast<std::size_t>(std::countr_zero(mask));
        const std::size_t at = base + i;
        Window::copy64(k.w, k.s + k.p);  // the plain bytes before it
        k.w += at - k.p;
        const line_row& r = walk_rows<Rules>.at[code_at(k.s, at)];
        std::size_t done;  // the bytes of the window consumed
        if (r.role == line_role::row) [[likely]] {
            done = walk_row(k, r, at, i, marks.dropped);
        } else {
            const bool goes_on = r.role == line_role::line_end                           ? walk_line_end(k, at)
                                 : Rules == rule_set::full && r.role == line_role::code ? walk_code(k, at)
                                                                                         : stop(k);
            if (!goes_on)
                return false;
            done = k.p - base;
        }
        // What was consumed loses its marks.
        mask = done >= width ? 0 : mask & (~std::uint64_t{0} << done);
    }
    if (k.p < end) {
        Window::copy64(k.w, k.s + k.p);
        k.w += end - k.p;
        k.p = end;
    }
    return true;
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
    char* const w = out_from != nullptr ? out_from : out;
    event_walk k{s, n, out, out + out_stop, longest, w, from, w, 0, from, from, false};
    if (!begin_line(k))
        return finish(k);
    while (k.p < n)
        if (!walk_window<Rules, Window>(k))
            return finish(k);
    stop(k);  // the last line did not end within the text
    return finish(k);
}

}  // namespace
}  // namespace convert
