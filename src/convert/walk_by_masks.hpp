// The walk by masks over the lines of a block, the SSE2, AVX2 and AVX-512
// paths of convert_lines. Private to src/convert; internal linkage, as in
// rules.hpp.
//
// Each 64-byte window is classified once, and the rules are settled over
// the whole window with bit arithmetic: which spaces append nothing (a space
// before a space or a carriage return, the spaces that start a line), which
// double quotes open, which backticks and apostrophes pair, which
// backslashes start a code and which byte each code consumes. The loop then
// runs only for the bytes whose piece is not the byte with bit 7 cleared, so
// that its passes do not wait on one another: the bytes of the window in
// between are stored as they are with that bit cleared. A carriage return
// and its line feed, a tab, a single backtick or apostrophe and every byte
// from 128 on but two need no pass.
//
// The last windows of the text and the windows near out_stop are handed to
// the walk by events (walk_by_events.hpp) at the start of their line, so
// that where it stops and what it writes stay those of that walk. At a line
// that must go to the per-line path the walk stops at the line's start,
// where the walk by events would stop too. A line with a byte that becomes a
// line feed it converts, as long as feeds has room for where that line feed
// goes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "convert/mask_bits.hpp"
#include "convert/mask_tables.hpp"
#include "convert/walk_by_events.hpp"

namespace convert {
namespace {

template <rule_set Rules, class Window>
[[gnu::always_inline]] inline lines_converted convert_lines_masks(const char* s, std::size_t n,
                                                                  char* out, std::size_t out_stop,
                                                                  std::size_t longest, line_feeds& feeds)
{
    constexpr std::size_t width = 64;
    // The windows near out_stop are left to the walk by events: no window
    // writes more than this.
    constexpr std::size_t window_result = 5 * width + 8;
    const mask_table& table = mask_rows<Rules>;
    writer w{out, 0, false};
    std::size_t p = 0;
    std::size_t line_start = 0;  // the last line begun in an earlier window
    char* line_out = out;        // where its result begins
    bool in_lead = true;         // p is in the spaces that begin a line
    bool after_space = false;    // the byte before p is a space no code consumed
    const auto hand_over = [&](std::size_t from, char* out_from) {
        return convert_lines_windows<Rules, Window>(s, n, out, out_stop, longest, from, out_from);
    };
    // The line of a trouble is one the walk by events stops at too, at its
    // start: the walk ends there at once.
    const auto stop_at = [&](std::size_t from, char* out_from) {
        return lines_converted{from, static_cast<std::size_t>(out_from - out), true};
    };
    if (longest < 2 * width)
        return hand_over(0, out);

    for (;;) {
        if (n - p <= width || static_cast<std::size_t>(w.out - out) + window_result >= out_stop ||
            p + width - line_start > longest)
            return hand_over(line_start, line_out);
        const std::size_t base = p;
        char* const window_out = w.out;
        const window_masks m = Window::template masks<Rules>(s + p);
        const unsigned after = code_at(s, p + width);  // the byte after the window
        const bool prev_cr = p > 0 && s[p - 1] == '\r';

        std::uint64_t escaped = 0, codes = 0;
        if constexpr (Rules == rule_set::full) {
            codes = pair_starts(m.backslash, escaped);
            escaped &= ~m.cr;  // a backslash at the end of a line is dropped
        }
        const std::uint64_t spaces = m.space & ~escaped;
        const std::uint64_t next_space = m.space >> 1 | after_is<' '>(after);
        const std::uint64_t next_cr = m.cr >> 1 | after_is<'\r'>(after);
        // Where a line begins, and the spaces that begin it.
        const std::uint64_t starts = m.lf << 1 | std::uint64_t{in_lead};
        const std::uint64_t leading = run_from(m.space, starts);
        const std::uint64_t first = (starts | leading << 1) & ~m.space;
        const std::uint64_t dropped = (spaces & (next_space | next_cr)) | leading;
        const std::uint64_t opening = spaces << 1 | starts | std::uint64_t{after_space};
        std::uint64_t second = 0;
        const std::uint64_t apostrophes = m.apostrophe & ~escaped;
        const std::uint64_t backticks = m.backtick & ~escaped;
        const std::uint64_t closing_pairs =
            pair_starts(apostrophes, second) & (apostrophes >> 1 | after_is<'\''>(after));
        const std::uint64_t opening_pairs =
            pair_starts(backticks, second) & (backticks >> 1 | after_is<'`'>(after));
        const std::uint64_t pairs = closing_pairs | opening_pairs;
        // A carriage return without a line feed after it, or a line feed
        // without one before it: the line goes to the per-line path.
        const std::uint64_t lone = (m.cr & ~(m.lf >> 1 | after_is<'\n'>(after))) |
                                   (m.lf & ~(m.cr << 1 | std::uint64_t{prev_cr}));
        const std::uint64_t events = (m.other & ~escaped) | (dropped & ~(dropped << 1)) | codes |
                                     pairs | (first & m.full_stop) | (lone & (0 - lone));

        // The events in order. Before the first one past the start of the
        // window's last line, that start and where its result begins are
        // kept. limit: the events from there on are left (for a walk again
        // up to the start of a line); trouble: at an event whose line goes
        // to the per-line path.
        const std::size_t last_start =
            m.lf != 0 ? width - static_cast<std::size_t>(std::countl_zero(m.lf)) : width + 1;
        if constexpr (writes_settled<Window>) {
            // A window with nothing the loop must see to is written without
            // it: no byte for the per-line path, and nothing that consumes
            // bytes past the window but a full-stop line, whose end is
            // sought as the loop seeks it. A code or a pair begun in the
            // last byte is left to the next window, which starts there.
            const std::uint64_t full_stop_lines = run_from(~m.cr, first & m.full_stop);
            const bool stop_line_goes_on = (full_stop_lines >> 63) != 0;
            std::size_t stop_line_at = 0;  // where the full-stop line that goes on ends
            bool clean = lone == 0;
            if (stop_line_goes_on && clean) {
                const std::size_t begins = m.lf != 0 ? base + last_start : line_start;
                stop_line_at = stop_line_end(s, n, begins, base + width, longest);
                clean = stop_line_at != n;
            }
            const std::size_t taken = !stop_line_goes_on && ((codes | pairs) >> 63) != 0 ? width - 1 : width;
            if (clean) {
                const settled_window settled{
                    escaped,
                    dropped | codes | pairs << 1 | full_stop_lines | ~below(taken),
                    opening,
                    opening_pairs,
                    closing_pairs,
                };
                char* next_line_out = nullptr;
                char* const end =
                    Window::template write_settled<Rules>(s + base, settled, last_start, w.out, next_line_out);
                if (end != nullptr) {
                    w.out = end;
                    if (m.lf != 0) {
                        line_start = base + last_start;
                        line_out = next_line_out;
                    }
                    if (stop_line_goes_on) {
                        p = stop_line_at;  // its carriage return
                        in_lead = false;
                        after_space = false;
                    } else {
                        p = base + taken;
                        in_lead = ((leading | m.lf) >> (taken - 1) & 1) != 0;
                        after_space = (spaces >> (taken - 1) & 1) != 0;
                    }
                    continue;
                }
            }
        }
        std::size_t trouble = 0;
        bool troubled = false;
        for (std::size_t limit = width + 1;;) {
            std::uint64_t e = events & below(limit);
            bool kept = limit <= width || m.lf == 0;
            while (e != 0) {
                const std::size_t i = static_cast<std::size_t>(std::countr_zero(e));
                const std::size_t at = base + i;
                if (!kept && i >= last_start) [[unlikely]] {
                    Window::copy64(w.out, s + p);
                    line_out = w.out + (base + last_start - p);
                    line_start = base + last_start;
                    kept = true;
                }
                Window::copy64(w.out, s + p);  // the plain bytes before it
                w.out += at - p;
                e &= e - 1;
                const unsigned c = code_at(s, at);
                const mask_row& k = table.at[c];
                if (k.special) [[unlikely]] {
                    if (Rules == rule_set::full && c == '\\') {
                        const unsigned next = code_at(s, at + 1);
                        if (next == '\r') {
                            p = at + 1;
                            continue;
                        }
                        // The code takes any byte but those the reader sees
                        // to and the one that becomes a carriage return.
                        if (table.at[next].special && next != '\\' && next != '.' && next != '\t' &&
                            next != walked_line_feed) {
                            trouble = at + 1;
                            troubled = true;
                            break;
                        }
                        const code_row& code = code_rows.at[next];
                        std::memcpy(w.out, code.appended.bytes, 8);
                        w.out += code.appended.length;
                        p = at + 2;
                        if (code.number)
                            while (p < n && is_digit(code_at(s, p)))
                                ++p;
                        continue;
                    }
                    if (c == walked_line_feed && feeds.count < line_feeds::room) {
                        feeds.at[feeds.count++] = static_cast<std::uint32_t>(w.out - out);
                        *w.out++ = '\n';
                        p = at + 1;
                        continue;
                    }
                    if (c == '.') {
                        // A full-stop line gives the empty line: on to its
                        // carriage return, found as the reader finds it.
                        std::size_t begins = at;
                        while (begins > 0 && s[begins - 1] == ' ')
                            --begins;
                        const std::size_t e2 = stop_line_end(s, n, begins, at, longest);
                        if (e2 == n) {
                            trouble = at;
                            troubled = true;
                            break;
                        }
                        p = e2;
                        e &= ~below(p - base);
                        continue;
                    }
                    trouble = at;  // a line for the per-line path
                    troubled = true;
                    break;
                }
                const piece& appended = (&k.alone)[(opening >> i) & 1];
                std::memcpy(w.out, appended.bytes, 8);
                w.out += appended.length;
                const auto run = static_cast<std::size_t>(std::countr_zero(~(dropped >> i)));
                p = at + k.consumes + run;
            }
            if (limit <= width) {
                // Walked again up to the start of the line of the trouble.
                Window::copy64(w.out, s + p);
                return stop_at(base + limit, w.out + (base + limit - p));
            }
            if (!troubled) {
                if (!kept) {
                    Window::copy64(w.out, s + p);
                    line_out = w.out + (base + last_start - p);
                    line_start = base + last_start;
                }
                break;
            }
            // The walk stops at the start of the line of the trouble: one
            // begun in an earlier window, the kept one, or one to walk the
            // window again for.
            const std::uint64_t ends = m.lf & below(trouble - base);
            if (ends == 0)
                return stop_at(line_start, line_out);
            const std::size_t begins = width - static_cast<std::size_t>(std::countl_zero(ends));
            if (begins == last_start)
                return stop_at(line_start, line_out);
            p = base;
            w.out = window_out;
            limit = begins;
            while (feeds.count > 0 && out + feeds.at[feeds.count - 1] >= window_out)
                --feeds.count;  // noted again on the way
        }
        const bool consumed_past = p > base + width;
        if (!consumed_past) {
            Window::copy64(w.out, s + p);
            w.out += base + width - p;
            p = base + width;
        }
        in_lead = !consumed_past && ((leading | m.lf) >> 63) != 0;
        after_space = !consumed_past && (spaces >> 63) != 0;
    }
}

}  // namespace
}  // namespace convert
