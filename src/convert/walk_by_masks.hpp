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

constexpr std::size_t mask_width = 64;

// Where the walk is in the loop of a window: what it reads and writes, and
// the last line it began.
struct mask_walk {
    const char* s;
    std::size_t n;
    char* out;  // the start of the result
    std::size_t longest;
    line_feeds& feeds;
    char* w;                 // where the result goes on
    std::size_t p;           // where the window begins, then where its rules go on
    std::size_t line_start;  // the last line begun in an earlier window
    char* line_out;          // where its result begins
    lines_converted ended;   // what the walk did, once it ends
};

// What the bit arithmetic settled of a window, a bit for each byte.
struct window_rules {
    std::uint64_t escaped;   // the bytes a backslash code takes after its backslash
    std::uint64_t codes;     // the backslashes that begin codes
    std::uint64_t spaces;    // the spaces no code takes
    std::uint64_t leading;   // the spaces that begin a line
    std::uint64_t first;     // the first byte of a line after its spaces
    std::uint64_t dropped;   // the spaces that append nothing
    std::uint64_t opening;   // where a double quote opens
    std::uint64_t closing_pairs;
    std::uint64_t opening_pairs;
    std::uint64_t pairs;
    std::uint64_t lone;      // a line end that is not a carriage return and line feed
    std::uint64_t events;    // the bytes the loop sees to
    std::size_t last_start;  // where the window's last line begins, or past the window
};

// The settle step: the rules of the window m, from the byte after it, the
// byte before it and what the walk carries. Inlined by the compiler's own
// choice: forced, it left the AVX-512 path's loop laid out a few per cent
// slower.
template <rule_set Rules>
inline window_rules settle(const window_masks& m, unsigned after, bool prev_cr,
                                                  bool in_lead, bool after_space)
{
    window_rules r{};
    if constexpr (Rules == rule_set::full) {
        r.codes = pair_starts(m.backslash, r.escaped);
        r.escaped &= ~m.cr;  // a backslash at the end of a line is dropped
    }
    r.spaces = m.space & ~r.escaped;
    const std::uint64_t next_space = m.space >> 1 | after_is<' '>(after);
    const std::uint64_t next_cr = m.cr >> 1 | after_is<'\r'>(after);
    // Where a line begins, and the spaces that begin it.
    const std::uint64_t starts = m.lf << 1 | std::uint64_t{in_lead};
    r.leading = run_from(m.space, starts);
    r.first = (starts | r.leading << 1) & ~m.space;
    r.dropped = (r.spaces & (next_space | next_cr)) | r.leading;
    r.opening = r.spaces << 1 | starts | std::uint64_t{after_space};
    std::uint64_t second = 0;
    const std::uint64_t apostrophes = m.apostrophe & ~r.escaped;
    const std::uint64_t backticks = m.backtick & ~r.escaped;
    r.closing_pairs = pair_starts(apostrophes, second) & (apostrophes >> 1 | after_is<'\''>(after));
    r.opening_pairs = pair_starts(backticks, second) & (backticks >> 1 | after_is<'`'>(after));
    r.pairs = r.closing_pairs | r.opening_pairs;
    // A carriage return without a line feed after it, or a line feed
    // without one before it: the line goes to the per-line path.
    r.lone = (m.cr & ~(m.lf >> 1 | after_is<'\n'>(after))) | (m.lf & ~(m.cr << 1 | std::uint64_t{prev_cr}));
    // (A full stop is never a space: its first bytes of a line are those
    // of starts and the leading spaces' next bytes.)
    r.events = (m.other & ~r.escaped) | (r.dropped & ~(r.dropped << 1)) | r.codes | r.pairs |
               ((starts | r.leading << 1) & m.full_stop) | (r.lone & (0 - r.lone));
    r.last_start = m.lf != 0 ? mask_width - static_cast<std::size_t>(std::countl_zero(m.lf)) : mask_width + 1;
    return r;
}

// The walk ends at the start of a line, which it leaves.
inline bool end_at(mask_walk& k, std::size_t from, char* out_from)
{
    k.ended = lines_converted{from, static_cast<std::size_t>(out_from - k.out), true};
    return false;
}

// What write_whole did: end is the end of what it wrote, or null where the
// loop must walk the window; line_out is where the result of the window's
// last line begins, if one does; next, in_lead and after_space are the
// walk's for the next window.
struct whole_window {
    char* end;
    char* line_out;
    std::size_t next;
    bool in_lead;
    bool after_space;
};

// Writes the window at base whole where nothing in it needs the loop: no
// byte for the per-line path, and nothing that consumes bytes past the
// window but a full-stop line, whose end is sought as the loop seeks it. A
// code or a pair begun in the last byte is left to the next window, which
// starts there. line_start: where the line the window begins in begins.
template <rule_set Rules, class Window>
[[gnu::always_inline]] inline whole_window write_whole(const char* s, std::size_t n, std::size_t longest,
                                                      const window_masks& m, const window_rules& r,
                                                      std::size_t base, std::size_t line_start, char* w)
{
    const std::uint64_t full_stop_lines = run_from(~m.cr, r.first & m.full_stop);
    const bool stop_line_goes_on = (full_stop_lines >> 63) != 0;
    std::size_t stop_line_at = 0;  // where the full-stop line that goes on ends
    bool clean = r.lone == 0;
    if (stop_line_goes_on && clean) {
        const std::size_t begins = m.lf != 0 ? base + r.last_start : line_start;
        stop_line_at = stop_line_end(s, n, begins, base + mask_width, longest);
        clean = stop_line_at != n;
    }
    const std::size_t taken =
        !stop_line_goes_on && ((r.codes | r.pairs) >> 63) != 0 ? mask_width - 1 : mask_width;
    whole_window whole{nullptr, nullptr, 0, false, false};
    if (!clean)
        return whole;
    const settled_window settled{
        r.escaped, r.dropped | r.codes | r.pairs << 1 | full_stop_lines | ~below(taken),
        r.opening, r.opening_pairs, r.closing_pairs,
    };
    whole.end = Window::template write_settled<Rules>(s + base, settled, r.last_start, w, whole.line_out);
    if (stop_line_goes_on) {
        whole.next = stop_line_at;  // its carriage return
    } else {
        whole.next = base + taken;
        whole.in_lead = ((r.leading | m.lf) >> (taken - 1) & 1) != 0;
        whole.after_space = (r.spaces >> (taken - 1) & 1) != 0;
    }
    return whole;
}

// The start of the window's last line, at last_start, and where its result
// begins, kept as the walk passes it.
template <class Window>
[[gnu::always_inline]] inline void keep_last_line(mask_walk& k, std::size_t base, std::size_t last_start)
{
    Window::copy64(k.w, k.s + k.p);
    k.line_out = k.w + (base + last_start - k.p);
    k.line_start = base + last_start;
}

// A byte the loop sees to by a look of its own at `at`: a backslash code, a
// byte 8A, a full-stop line, or a byte whose line goes to the per-line path.
// False at a trouble, whose place goes to trouble; e loses the events a
// full-stop line consumes.
template <rule_set Rules>
[[gnu::always_inline]] inline bool walk_special(mask_walk& k, unsigned c, std::size_t at, std::size_t base,
                                                std::uint64_t& e, std::size_t& trouble)
{
    if (Rules == rule_set::full && c == '\\') {
        const unsigned next = code_at(k.s, at + 1);
        if (next == '\r') {
            k.p = at + 1;
            return true;
        }
        if (!code_takes.at[next]) {
            trouble = at + 1;
            return false;
        }
        k.p = apply_code(k.s, k.n, at + 1, k.w);
        return true;
    }
    if (c == walked_line_feed && k.feeds.count < line_feeds::room) {
        k.feeds.at[k.feeds.count++] = static_cast<std::uint32_t>(k.w - k.out);
        *k.w++ = '\n';
        k.p = at + 1;
        return true;
    }
    if (c == '.') {
        // A full-stop line gives the empty line: on to its carriage return,
        // found as the reader finds it.
        std::size_t begins = at;
        while (begins > 0 && k.s[begins - 1] == trimmed_byte)
            --begins;
        const std::size_t cr = stop_line_end(k.s, k.n, begins, at, k.longest);
        if (cr == k.n) {
            trouble = at;
            return false;
        }
        k.p = cr;
        e &= ~below(k.p - base);
        return true;
    }
    trouble = at;  // a line for the per-line path
    return false;
}

// The second pass over the window: its events in order, from p on and before
// limit. Before the first one past the start of the window's last line,
// that start and where its result begins are kept. False at a trouble, an
// event whose line goes to the per-line path, whose place goes to trouble.
template <rule_set Rules, class Window>
[[gnu::always_inline]] inline bool walk_events(mask_walk& k, const window_rules& r, std::uint64_t lf,
                                               std::size_t limit, std::size_t& trouble)
{
    const std::size_t base = k.p;
    std::uint64_t e = r.events & below(limit);
    bool kept = limit <= mask_width || lf == 0;
    while (e != 0) {
        const std::size_t i = static_cast<std::size_t>(std::countr_zero(e));
        const std::size_t at = base + i;
        if (!kept && i >= r.last_start) [[unlikely]] {
            keep_last_line<Window>(k, base, r.last_start);
            kept = true;
        }
        Window::copy64(k.w, k.s + k.p);  // the plain bytes before it
        k.w += at - k.p;
        e &= e - 1;
        const unsigned c = code_at(k.s, at);
        // The codes by their rows where the loop sees to most of them; the
        // AVX-512 path writes most windows with codes without it, and its
        // loop is the faster for the branch.
        const mask_row& row = writes_settled<Window> ? mask_rows<Rules>.at[c] : mask_row_of<Rules>(k.s, at, c);
        if (row.special) [[unlikely]] {
            if (!walk_special<Rules>(k, c, at, base, e, trouble))
                return false;
            continue;
        }
        const piece& appended = (&row.alone)[(r.opening >> i) & 1];
        std::memcpy(k.w, appended.bytes, 8);
        k.w += appended.length;
        const auto run = static_cast<std::size_t>(std::countr_zero(~(r.dropped >> i)));
        k.p = at + row.consumes + run;
    }
    if (!kept)
        keep_last_line<Window>(k, base, r.last_start);
    return true;
}

// The window from base walked again up to begins, the start of the line of a
// trouble, where the walk ends. Kept out of the loop, since it is rare, and
// given what it needs one by one: a walk handed whole to a function that is
// not inlined would stay in memory throughout the loop.
template <rule_set Rules, class Window>
[[gnu::noinline]] lines_converted walk_again(const char* s, std::size_t n, char* out, std::size_t longest,
                                             line_feeds& feeds, std::uint64_t events, std::uint64_t opening,
                                             std::uint64_t dropped, std::size_t base, char* window_out,
                                             std::size_t begins)
{
    window_rules r{};
    r.events = events;
    r.opening = opening;
    r.dropped = dropped;
    r.last_start = mask_width + 1;
    while (feeds.count > 0 && out + feeds.at[feeds.count - 1] >= window_out)
        --feeds.count;  // noted again on the way
    mask_walk k{s, n, out, longest, feeds, window_out, base, 0, nullptr, {}};
    std::size_t trouble = 0;
    walk_events<Rules, Window>(k, r, 0, begins, trouble);
    Window::copy64(k.w, k.s + k.p);
    end_at(k, base + begins, k.w + (base + begins - k.p));
    return k.ended;
}

// The window by its loop. At a trouble the walk stops at the start of the
// trouble's line: one begun in an earlier window, the kept one, or one to
// walk the window again up to. False where the walk ends.
template <rule_set Rules, class Window>
[[gnu::always_inline]] inline bool walk_window(mask_walk& k, const window_rules& r, std::uint64_t lf)
{
    const std::size_t base = k.p;
    char* const window_out = k.w;
    std::size_t trouble = 0;
    if (walk_events<Rules, Window>(k, r, lf, mask_width + 1, trouble))
        return true;
    const std::uint64_t ends = lf & below(trouble - base);
    if (ends == 0)
        return end_at(k, k.line_start, k.line_out);
    const std::size_t begins = mask_width - static_cast<std::size_t>(std::countl_zero(ends));
    if (begins == r.last_start)
        return end_at(k, k.line_start, k.line_out);
    k.ended = walk_again<Rules, Window>(k.s, k.n, k.out, k.longest, k.feeds, r.events, r.opening, r.dropped, base,
                                        window_out, begins);
    return false;
}

template <rule_set Rules, class Window>
[[gnu::always_inline]] inline lines_converted convert_lines_masks(const char* s, std::size_t n,
                                                                  char* out, std::size_t out_stop,
                                                                  std::size_t longest, line_feeds& feeds)
{
    // The windows near out_stop are left to the walk by events: no window
    // writes more than this.
    constexpr std::size_t window_result = 5 * mask_width + 8;
    char* w = out;
    std::size_t p = 0;
    std::size_t line_start = 0;  // the last line begun in an earlier window
    char* line_out = out;        // where its result begins
    bool in_lead = true;         // p is in the spaces that begin a line
    bool after_space = false;    // the byte before p is a space no code consumed
    // The walk by events takes over at the line that begins at from.
    const auto hand_over = [&](std::size_t from, char* out_from) {
        return convert_lines_windows<Rules, Window>(s, n, out, out_stop, longest, from, out_from);
    };
    if (longest < 2 * mask_width)
        return hand_over(0, out);
    for (;;) {
        if (n - p <= mask_width || static_cast<std::size_t>(w - out) + window_result >= out_stop ||
            p + mask_width - line_start > longest)
            return hand_over(line_start, line_out);
        const std::size_t base = p;
        const window_masks m = Window::template masks<Rules>(s + p);
        const window_rules r =
            settle<Rules>(m, code_at(s, p + mask_width), p > 0 && s[p - 1] == '\r', in_lead, after_space);
        if constexpr (writes_settled<Window>) {
            const whole_window whole = write_whole<Rules, Window>(s, n, longest, m, r, base, line_start, w);
            if (whole.end != nullptr) {
                w = whole.end;
                if (m.lf != 0) {
                    line_start = base + r.last_start;
                    line_out = whole.line_out;
                }
                p = whole.next;
                in_lead = whole.in_lead;
                after_space = whole.after_space;
                continue;
            }
        }
        // The loop, through the walk's state, which the compiler keeps in
        // registers as it does these locals.
        mask_walk k{s, n, out, longest, feeds, w, p, line_start, line_out, {}};
        if (!walk_window<Rules, Window>(k, r, m.lf))
            return k.ended;
        w = k.w;
        p = k.p;
        line_start = k.line_start;
        line_out = k.line_out;
        const bool consumed_past = p > base + mask_width;
        if (!consumed_past) {
            Window::copy64(w, s + p);
            w += base + mask_width - p;
            p = base + mask_width;
        }
        in_lead = !consumed_past && ((r.leading | m.lf) >> 63) != 0;
        after_space = !consumed_past && (r.spaces >> 63) != 0;
    }
}

}  // namespace
}  // namespace convert
