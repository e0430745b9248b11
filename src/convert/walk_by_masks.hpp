// The walk by masks over the lines of a block, the SSE2, AVX2 and AVX-512
// paths of convert_lines. Private to src/convert; internal linkage, as in
// rules.hpp.
//
// Each 64-byte window is classified once, and the rules are settled over
// the whole window with bit arithmetic (mask_rules.hpp): which spaces
// append nothing (a space before a space or a carriage return, the spaces
// that start a line), which double quotes open, which backticks and
// apostrophes pair, which backslashes start a code and which byte each code
// consumes. The loop then runs only for the bytes whose piece is not the
// byte with bit 7 cleared, so that its passes do not wait on one another:
// the bytes of the window in between are stored as they are with that bit
// cleared. A carriage return and its line feed, a tab, a single backtick or
// apostrophe and every byte from 128 on but two need no pass.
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

#include "convert/mask_rules.hpp"
#include "convert/mask_tables.hpp"
#include "convert/walk_by_events.hpp"

namespace convert {
namespace {

// Where the walk is in the loop of a window: what it reads and writes.
struct mask_walk {
    const char* s;
    std::size_t n;
    char* out;  // the start of the result
    std::size_t longest;
    line_feeds& feeds;
    char* w;                 // where the result goes on
    std::size_t p;           // where the window begins, then where its rules go on
    lines_converted ended;   // what the walk did, once it ends
};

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

// A byte the loop sees to by a look of its own at `at`: a backslash code
// (at the byte after its backslash, code, where the masks saw that byte;
// else at the backslash), a byte 8A, a full-stop line, or a byte whose line
// goes to the per-line path. False at a trouble, whose place goes to
// trouble; e loses the events a full-stop line consumes.
template <rule_set Rules>
[[gnu::always_inline]] inline bool walk_special(mask_walk& k, unsigned c, bool code, std::size_t at,
                                                std::size_t base, std::uint64_t& e, std::size_t& trouble)
{
    if (Rules == rule_set::full && code) {
        if (!code_takes.at[c]) {
            trouble = at;
            return false;
        }
        k.p = apply_code(k.s, k.n, at, k.w);
        return true;
    }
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
// limit. False at a trouble, an event whose line goes to the per-line path,
// whose place goes to trouble.
template <rule_set Rules, class Window>
[[gnu::always_inline]] inline bool walk_events(mask_walk& k, const window_rules& r, std::size_t limit,
                                               std::size_t& trouble)
{
    const std::size_t base = k.p;
    std::uint64_t e = r.events & below(limit);
    while (e != 0) {
        const std::size_t i = static_cast<std::size_t>(std::countr_zero(e));
        const std::size_t at = base + i;
        // At a code, the byte after its backslash: its piece goes in place
        // of the backslash, and its row is that of the code.
        const std::size_t code = Rules == rule_set::full ? (r.escaped >> i) & 1 : 0;
        Window::copy64(k.w, k.s + k.p);  // the plain bytes before it
        k.w += at - k.p - code;
        e &= e - 1;
        const unsigned c = code_at(k.s, at);
        const mask_row& row = mask_row_of<Rules>(c, code, (r.opening >> i) & 1);
        if (row.special) [[unlikely]] {
            if (!walk_special<Rules>(k, c, code != 0, at, base, e, trouble))
                return false;
            continue;
        }
        std::memcpy(k.w, row.appended.bytes, 8);
        k.w += row.appended.length;
        k.p = at + 1 + static_cast<std::size_t>(std::countr_zero(~(r.skipped_after >> i)));
    }
    return true;
}

// What walking a window again needs: where it and its result began, and
// what the walk carried into it; its rules are settled again from them.
struct walked_window {
    std::size_t base;
    char* out;
    bool in_lead;
    bool after_space;
};

// The rules of the window that begins at base, as the walk settles them.
template <rule_set Rules, class Window>
[[gnu::always_inline]] inline window_rules rules_at(const char* s, std::size_t base, bool in_lead,
                                                    bool after_space, window_masks& m)
{
    m = Window::template masks<Rules>(s + base);
    return settle<Rules>(m, code_at(s, base + mask_width), base > 0 && s[base - 1] == '\r', in_lead, after_space);
}

// The window walked again up to begins, a line's start in it (past the
// window: its last line's): where that line's result begins. The walk does
// not keep where each line's result begins as it goes, which would cost
// every window: a line's start is needed only where the walk ends there,
// and this finds it then. Kept out of the loop, since it is rare; what it
// calls is inlined into it (flatten), so that settle keeps one call site
// and stays inlined in the loop, which is compiled for the path's
// instructions.
template <rule_set Rules, class Window>
[[gnu::noinline, gnu::flatten]] char* walk_again(const char* s, std::size_t n, char* out, std::size_t longest,
                                                 line_feeds& feeds, walked_window window, std::size_t begins)
{
    window_masks m;
    const window_rules r = rules_at<Rules, Window>(s, window.base, window.in_lead, window.after_space, m);
    if (begins > mask_width)
        begins = r.last_start;
    while (feeds.count > 0 && out + feeds.at[feeds.count - 1] >= window.out)
        --feeds.count;  // noted again on the way
    mask_walk k{s, n, out, longest, feeds, window.out, window.base, {}};
    std::size_t trouble = 0;
    walk_events<Rules, Window>(k, r, begins, trouble);
    Window::copy64(k.w, k.s + k.p);
    return k.w + (window.base + begins - k.p);
}

// The last line begun in an earlier window: where it begins and where its
// result begins, or, where the loop walked the window it begins in
// (pending), that window to walk again for it. The windows are kept apart,
// in memory: the rest stays in registers.
struct last_line {
    std::size_t start;
    char* out;
    bool pending;
    unsigned slot;  // where in walked_windows that window is
};

// Two places for the window to walk again, the one in use and the next, and
// a third that takes what a window without a line begun in it would store.
struct walked_windows {
    walked_window at[3];
};

template <rule_set Rules, class Window>
char* result_of(const char* s, std::size_t n, char* out, std::size_t longest, line_feeds& feeds,
                const last_line& line, const walked_windows& walked)
{
    if (!line.pending)
        return line.out;
    return walk_again<Rules, Window>(s, n, out, longest, feeds, walked.at[line.slot], mask_width + 1);
}

// The window by its loop. At a trouble the walk stops at the start of the
// trouble's line: one begun in an earlier window, or one in this window,
// which it walks again up to. False where the walk ends.
template <rule_set Rules, class Window>
[[gnu::always_inline]] inline bool walk_window(mask_walk& k, const window_rules& r, std::uint64_t lf,
                                               walked_window walked, last_line& line, walked_windows& windows)
{
    const std::size_t base = k.p;
    std::size_t trouble = 0;
    // Kept without a branch (whether a window holds a line feed cannot be
    // foretold), and stored before the loop rather than after it.
    const bool has_line = lf != 0;
    const unsigned next_slot = has_line ? line.slot ^ 1 : 2;
    windows.at[next_slot] = walked;
    if (walk_events<Rules, Window>(k, r, mask_width + 1, trouble)) {
        line.pending = line.pending || has_line;
        line.slot = has_line ? next_slot : line.slot;
        line.start = has_line ? base + r.last_start : line.start;
        return true;
    }
    const std::uint64_t ends = lf & below(trouble - base);
    if (ends == 0)
        return end_at(k, line.start, result_of<Rules, Window>(k.s, k.n, k.out, k.longest, k.feeds, line, windows));
    const std::size_t begins = mask_width - static_cast<std::size_t>(std::countl_zero(ends));
    return end_at(k, base + begins,
                  walk_again<Rules, Window>(k.s, k.n, k.out, k.longest, k.feeds, walked, begins));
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
    last_line line{0, out, false, 0};  // the last line begun in an earlier window
    walked_windows windows;
    bool in_lead = true;       // p is in the spaces that begin a line
    bool after_space = false;  // the byte before p is a space no code consumed
    // The walk by events takes over at the line that begins at from.
    const auto hand_over = [&](std::size_t from, char* out_from) {
        return convert_lines_windows<Rules, Window>(s, n, out, out_stop, longest, from, out_from);
    };
    if (longest < 2 * mask_width)
        return hand_over(0, out);
    for (;;) {
        if (n - p <= mask_width || static_cast<std::size_t>(w - out) + window_result >= out_stop ||
            p + mask_width - line.start > longest)
            return hand_over(line.start, result_of<Rules, Window>(s, n, out, longest, feeds, line, windows));
        const std::size_t base = p;
        window_masks m;
        const window_rules r = rules_at<Rules, Window>(s, p, in_lead, after_space, m);
        if constexpr (writes_settled<Window>) {
            const whole_window whole = write_whole<Rules, Window>(s, n, longest, m, r, base, line.start, w);
            if (whole.end != nullptr) {
                w = whole.end;
                if (m.lf != 0)
                    line = {base + r.last_start, whole.line_out, false, line.slot};
                p = whole.next;
                in_lead = whole.in_lead;
                after_space = whole.after_space;
                continue;
            }
        }
        // The loop, through the walk's state, which the compiler keeps in
        // registers as it does these locals.
        mask_walk k{s, n, out, longest, feeds, w, p, {}};
        if (!walk_window<Rules, Window>(k, r, m.lf, walked_window{base, w, in_lead, after_space}, line, windows))
            return k.ended;
        w = k.w;
        p = k.p;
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
