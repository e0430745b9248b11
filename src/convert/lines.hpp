// The converter over whole lines of a block, shared by every path. Private
// to src/convert; internal linkage, as in rules.hpp.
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
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "convert/rules.hpp"

namespace convert {
namespace {

// What a byte is to the walk over lines: one of its rows, the end of a line,
// or a byte whose line goes to the per-line path.
enum class line_role : std::uint8_t { row, line_end, per_line };

struct line_roles {
    line_role at[256];
};

constexpr line_roles make_line_roles()
{
    line_roles t{};
    for (unsigned c = 0; c < 256; ++c)
        t.at[c] = line_role::row;
    t.at[unsigned{'\r'}] = line_role::line_end;
    for (unsigned c : {0u, 26u, unsigned{'\n'}, 0x8Au, 0x8Du})
        t.at[c] = line_role::per_line;
    return t;
}

constexpr line_roles roles = make_line_roles();

// Every byte that becomes a line end, and every one that the reader sees to,
// is one the walk stops at: so a line it converts has no line break in its
// result and was read as its bytes up to the carriage return.
constexpr bool roles_cover_line_breaks()
{
    for (unsigned c = 0; c < 256; ++c) {
        const bool breaks = rows<rule_set::full>.at[c].alone.breaks;
        const bool reader = c == 0 || c == 26 || c == '\r';
        if ((breaks || reader) && roles.at[c] == line_role::row)
            return false;
        if (roles.at[c] != line_role::row && !rows<rule_set::full>.at[c].has_rule)
            return false;  // the windows must mark it
    }
    return true;
}
static_assert(roles_cover_line_breaks());

constexpr piece line_end = make_piece("\r\n");  // breaks, but the caller never asks

// The walk. Window is as for convert_windows, with mask_of(s, c): a bit for
// each of the 64 bytes from s on that is c.
template <rule_set Rules, class Window>
[[gnu::always_inline]] inline lines_converted convert_lines_windows(const char* s, std::size_t n,
                                                                    char* out, std::size_t out_stop,
                                                                    std::size_t longest)
{
    constexpr std::size_t width = 64;
    writer w{out, 0, false};
    lines_converted done{};
    std::size_t line_start = 0;  // the line being converted
    std::size_t p = 0;
    std::size_t q = 0;  // the start of the next line
    const auto finish = [&](bool stopped) {
        done.consumed = line_start;
        done.stopped = stopped;
        return done;
    };

    // Begins the line at q: what is written so far is kept. False when the
    // walk ends there; else p is where the line's rules begin.
    const auto begin_line = [&]() -> bool {
        for (;;) {
            line_start = q;
            done.produced = static_cast<std::size_t>(w.out - out);
            if (done.produced >= out_stop || q >= n)
                return false;
            std::size_t f = q;
            while (f < n && s[f] == ' ')
                ++f;  // the trim at the start
            if (f >= n) {
                done.stopped = true;
                return false;
            }
            if (s[f] == '.') {
                // A full-stop line gives the empty line; only its end is
                // sought, by the bytes that decide where the reader ends a line.
                std::size_t e = f;
                while (e < n && s[e] != '\r' && s[e] != '\n' && s[e] != '\0' && s[e] != 26)
                    ++e;
                if (e + 1 >= n || s[e] != '\r' || s[e + 1] != '\n' || e - q > longest) {
                    done.stopped = true;
                    return false;
                }
                put(w, line_end);
                q = e + 2;
                continue;
            }
            p = f;
            if (s[f] == '"') {
                put(w, opening_quote);  // a double quote in the first place opens
                p = f + 1;
            }
            return true;
        }
    };
    if (!begin_line())
        return finish(done.stopped);

    while (p < n) {
        const std::size_t base = p;
        const std::size_t rest = n - p;
        const std::uint64_t spaces = Window::spaces(s + p);
        std::uint64_t mask =
            Window::template classify<Rules>(s + p) | (spaces & Window::mask_of(s + p + 1, '\r'));
        std::size_t end = p + width;
        if (rest < width) {
            mask &= (std::uint64_t{1} << rest) - 1;
            end = n;
        }
        while (mask != 0) {
            const std::size_t at = base + static_cast<std::size_t>(std::countr_zero(mask));
            Window::copy64(w.out, s + p);  // the plain bytes before it
            w.out += at - p;
            mask &= mask - 1;
            const unsigned c = code_at(s, at);
            const line_role role = roles.at[c];
            if (role != line_role::row) [[unlikely]] {
                if (role == line_role::per_line || at + 1 >= n || s[at + 1] != '\n' ||
                    at - line_start > longest)
                    return finish(true);
                put(w, line_end);
                q = at + 2;
                if (!begin_line())
                    return finish(done.stopped);
                // The window's marks hold for the next line too, from p on.
                const std::size_t from = p - base;
                mask = from >= width ? 0 : mask & (~std::uint64_t{0} << from);
                continue;
            }
            const row& r = rows<Rules>.at[c];
            if constexpr (Rules == rule_set::full) {
                if (r.code) [[unlikely]] {
                    // A backslash code; a backslash at the end of the line
                    // is dropped and the carriage return ends the line.
                    if (at + 1 >= n)
                        return finish(true);
                    const unsigned next = code_at(s, at + 1);
                    if (roles.at[next] != line_role::row) {
                        if (next != '\r')
                            return finish(true);  // the reader's business
                        p = at + 1;  // the carriage return keeps its mark
                        mask = p - base >= width ? 0 : mask & (~std::uint64_t{0} << (p - base));
                        continue;
                    }
                    const code_row& code = code_rows.at[next];
                    put(w, code.appended);
                    p = at + 2;
                    if (code.number)
                        while (p < n && is_digit(code_at(s, p)))
                            ++p;
                    const std::size_t consumed = p - base;
                    mask = consumed >= width ? 0 : mask & (~std::uint64_t{0} << consumed);
                    continue;
                }
            }
            const unsigned next = code_at(s, at + 1) | (at + 1 < n ? 0 : past_the_end);
            const bool paired = next == r.partner;
            put(w, (&r.alone)[paired]);
            // A run of spaces taken at once, as in convert_windows.
            const std::size_t i = at - base;
            const auto run =
                static_cast<std::size_t>(std::countr_zero(~(spaces >> i) | std::uint64_t{1} << 63));
            const std::size_t extra = run >= 2 ? run - 2 : 0;
            const std::size_t past = paired + extra;
            p = at + 1 + past;
            mask &= ~((((std::uint64_t{1} << past) - 1) << i) << 1);
        }
        if (p < end) {
            Window::copy64(w.out, s + p);
            w.out += end - p;
            p = end;
        }
    }
    return finish(true);  // the last line did not end within the text
}

}  // namespace
}  // namespace convert
