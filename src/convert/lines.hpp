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
// The walk by masks below goes on over a byte that becomes a line feed
// (8A), noting where its line feed is in the result, for the echo; the walk
// by events stops at its line.
//
// There are two walks: the one by events (convert_lines_windows), where each
// byte with a row takes a pass of the loop and decides where the next one
// starts, and the one by masks (convert_lines_masks, for the SSE2, AVX2 and
// AVX-512 paths), where the bit arithmetic of each window settles what every
// such byte consumes before the loop, so that the passes do not wait on one
// another.
// The second hands the text's last lines and those near the end of the
// output's room over to the first, and stops where the first would stop.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "convert/rules.hpp"

namespace convert {
namespace {

// What a byte is to the walk over lines: one of its rows, a backslash code,
// the end of a line, or a byte whose line goes to the per-line path.
enum class line_role : std::uint8_t { row, code, line_end, per_line };

// A byte's row as the walk over lines applies it: the piece it appends alone
// and the one with its partner, in one place so that the choice is an index.
struct alignas(32) line_row {
    char bytes[2][8];
    std::uint8_t length[2];
    std::uint16_t partner;  // no_partner where none pairs with it
    line_role role;
};

struct line_rows {
    line_row at[256];
};

template <rule_set Rules>
constexpr line_rows make_line_rows()
{
    line_rows t{};
    for (unsigned c = 0; c < 256; ++c) {
        const row& r = rows<Rules>.at[c];
        line_row& l = t.at[c];
        for (unsigned i = 0; i < 8; ++i) {
            l.bytes[0][i] = r.alone.bytes[i];
            l.bytes[1][i] = r.paired.bytes[i];
        }
        l.length[0] = r.alone.length;
        l.length[1] = r.paired.length;
        l.partner = static_cast<std::uint16_t>(r.partner);
        l.role = r.code ? line_role::code : line_role::row;
    }
    t.at[unsigned{'\r'}].role = line_role::line_end;
    for (unsigned c : {0u, 26u, unsigned{'\n'}, 0x8Au, 0x8Du})
        t.at[c].role = line_role::per_line;
    return t;
}

template <rule_set Rules>
constexpr line_rows walk_rows = make_line_rows<Rules>();

// The byte that becomes a line feed, which the walk by masks notes.
constexpr unsigned char walked_line_feed = 0x8A;
static_assert(rows<rule_set::full>.at[walked_line_feed].alone.length == 1 &&
              rows<rule_set::full>.at[walked_line_feed].alone.bytes[0] == '\n' &&
              rows<rule_set::reduced>.at[walked_line_feed].alone.bytes[0] == '\n' &&
              rows<rule_set::full>.at[walked_line_feed].partner == no_partner);

// Every byte that becomes a line end, and every one that the reader sees to,
// is one the walk stops at: so a line it converts has no line break in its
// result and was read as its bytes up to the carriage return.
template <rule_set Rules>
constexpr bool roles_cover_line_breaks()
{
    for (unsigned c = 0; c < 256; ++c) {
        const line_role role = walk_rows<Rules>.at[c].role;
        const bool breaks = rows<Rules>.at[c].alone.breaks;
        const bool reader = c == 0 || c == 26 || c == '\r';
        if ((breaks || reader) && (role == line_role::row || role == line_role::code))
            return false;
        if (role != line_role::row && !rows<Rules>.at[c].has_rule)
            return false;  // the windows must mark it
    }
    return true;
}
static_assert(roles_cover_line_breaks<rule_set::full>() && roles_cover_line_breaks<rule_set::reduced>());

// The bytes that make the start of a line more than plain: the spaces that
// are trimmed, a full stop, a double quote.
struct line_starts {
    bool at[256];
};

constexpr line_starts make_line_starts()
{
    line_starts t{};
    for (unsigned char c : {' ', '.', '"'})
        t.at[c] = true;
    return t;
}

constexpr line_starts special_starts = make_line_starts();

constexpr piece line_end = make_piece("\r\n");  // breaks, but the caller never asks

// What the walk needs of a window of 64 bytes: the bytes that need their
// row (those of classify, and a space before a carriage return, which is the
// trim at the end of the line), and the spaces before a space, which append
// nothing and are skipped as one run.
struct window_marks {
    std::uint64_t marks;
    std::uint64_t dropped;
};

// Where the full-stop line that begins at begins ends, sought from `from` on
// by the bytes that decide where the reader ends a line: its carriage
// return, or n where it does not end as a whole line the walk may take (a
// line feed, NUL or Ctrl-Z comes first, no line feed follows the carriage
// return, the text ends, or the line is longer than longest).
inline std::size_t stop_line_end(const char* s, std::size_t n, std::size_t begins, std::size_t from,
                                 std::size_t longest)
{
    std::size_t e = from;
    while (e < n && s[e] != '\r' && s[e] != '\n' && s[e] != '\0' && s[e] != 26)
        ++e;
    if (e + 1 >= n || s[e] != '\r' || s[e + 1] != '\n' || e - begins > longest)
        return n;
    return e;
}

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
// result goes to out_from (the walk by masks below hands lines over so).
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


// The walk by masks. Each 64-byte window is classified once, and the rules
// are settled over the whole window with bit arithmetic: which spaces append
// nothing (a space before a space or a carriage return, the spaces that
// start a line), which double quotes open, which backticks and apostrophes
// pair, which backslashes start a code and which byte each code consumes.
// The loop then runs only for the bytes whose piece is not the byte with
// bit 7 cleared: the bytes of the window in between are stored as they are
// with that bit cleared. A carriage return and its line feed, a tab, a single
// backtick or apostrophe and every byte from 128 on but two need no pass.
//
// The last windows of the text and the windows near out_stop are handed to
// the walk above at the start of their line, so that where it stops and what
// it writes stay those of that walk. At a line that must go to the per-line
// path the walk stops at the line's start, where the walk above would stop
// too. A line with a byte that becomes a line feed it converts, as long as
// feeds has room for where that line feed goes.

// The classes of the 64 bytes of a window, a bit for each byte.
struct window_masks {
    std::uint64_t space;
    std::uint64_t cr;
    std::uint64_t lf;
    std::uint64_t backslash;  // the full rule set only, else 0
    std::uint64_t apostrophe;
    std::uint64_t backtick;
    std::uint64_t full_stop;
    std::uint64_t other;  // every other byte that has a row (in_other)
};

// What the walk by masks settled of a window, for a path that writes the
// whole window without the loop (Window::write_settled).
struct settled_window {
    std::uint64_t escaped;  // the bytes a backslash code takes after its backslash
    // The bytes that append nothing, apart from the control codes and the
    // numbers after codes, which the path finds itself: the spaces that are
    // dropped, the backslashes that begin codes, the second bytes of pairs
    // and full-stop lines up to their carriage return.
    std::uint64_t dropped;
    std::uint64_t opening;        // where a double quote opens
    std::uint64_t opening_pairs;  // the first backtick of each pair
    std::uint64_t closing_pairs;  // the first apostrophe of each pair
};

template <class Window>
concept writes_settled = requires(const char* s, const settled_window& r, char* out, char*& line_out) {
    { Window::template write_settled<rule_set::full>(s, r, std::size_t{}, out, line_out) } -> std::same_as<char*>;
};

// What a byte of `other` is to the walk by masks: a piece, the bytes it
// consumes, or a byte that needs a look of its own.
struct mask_row {
    piece alone;
    piece opening;  // instead, after a space or at the start of the line
    std::uint8_t consumes;
    bool special;  // a backslash code, a full stop, or a line for the per-line path
};

struct mask_table {
    mask_row at[256];
};

// A byte that the masks see to themselves rather than by `other`.
constexpr bool masked_apart(unsigned c)
{
    return c == ' ' || c == '\\' || c == '\'' || c == '`' || c == '\t' || c == '\r' || c == '\n' ||
           c == '.';
}

// Whether the byte belongs in `other`: a byte with a row that the masks do
// not see to apart, the backslash of the reduced rule set not included
// (it has no row there).
template <rule_set Rules>
constexpr bool in_other(unsigned c)
{
    return rows<Rules>.at[c].has_rule && !masked_apart(c);
}

template <rule_set Rules>
constexpr mask_table make_mask_table()
{
    mask_table t{};
    for (unsigned c = 0; c < 256; ++c) {
        const row& r = rows<Rules>.at[c];
        const line_role role = walk_rows<Rules>.at[c].role;
        t.at[c] = mask_row{r.alone, r.alone, 1, role == line_role::line_end || role == line_role::per_line};
    }
    t.at[unsigned{'"'}].opening = opening_quote;
    // A space in the loop starts a run that appends nothing; the run's
    // length is added to what it consumes.
    t.at[unsigned{' '}] = mask_row{nothing, nothing, 0, false};
    // A backtick or an apostrophe in the loop starts a pair.
    for (unsigned c : {unsigned{'`'}, unsigned{'\''}})
        t.at[c] = mask_row{rows<Rules>.at[c].paired, rows<Rules>.at[c].paired, 2, false};
    if constexpr (Rules == rule_set::full)
        t.at[unsigned{'\\'}].special = true;
    t.at[unsigned{'.'}].special = true;  // in the loop only at the start of a line
    t.at[unsigned{'\t'}].special = true;  // never in the loop
    return t;
}

template <rule_set Rules>
constexpr mask_table mask_rows = make_mask_table<Rules>();

// The rows of the walk give what the rule table gives.
template <rule_set Rules>
constexpr bool mask_rows_agree()
{
    for (unsigned c = 0; c < 256; ++c) {
        const mask_row& k = mask_rows<Rules>.at[c];
        if (!in_other<Rules>(c))
            continue;
        if (!k.special && (k.consumes != 1 || k.alone.length != rows<Rules>.at[c].alone.length))
            return false;
        if (k.alone.breaks && !k.special)
            return false;  // a byte that becomes a line end goes to the per-line path
    }
    return true;
}
static_assert(mask_rows_agree<rule_set::full>() && mask_rows_agree<rule_set::reduced>());

// The backslashes that start a code, from a mask of backslashes whose first
// is not consumed by one before it: the first of each run, the third, and so
// on. escaped gets the bytes they consume (within the window). The same
// splits a run of backticks or apostrophes into pairs.
inline std::uint64_t pair_starts(std::uint64_t run_bytes, std::uint64_t& second)
{
    constexpr std::uint64_t odd_bits = 0xAAAAAAAAAAAAAAAAull;
    const std::uint64_t m = (((run_bytes << 1) | odd_bits) - run_bytes) ^ odd_bits;
    second = m ^ run_bytes;
    return m & run_bytes;
}

// The bits from bit on of a mask that starts at a run of its own.
inline std::uint64_t run_from(std::uint64_t bytes, std::uint64_t starts)
{
    return bytes & ~(bytes + (starts & bytes));
}

// The bytes the walk by masks looks for right after a window, a bit each.
struct after_bytes {
    std::uint8_t at[256];
};

constexpr unsigned char looked_after[] = {' ', '\r', '\n', '\'', '`'};

constexpr after_bytes make_after_bytes()
{
    after_bytes t{};
    for (unsigned k = 0; k < std::size(looked_after); ++k)
        t.at[looked_after[k]] = static_cast<std::uint8_t>(1u << k);
    return t;
}

constexpr after_bytes after_bits = make_after_bytes();

constexpr unsigned after_bit_of(unsigned char c)
{
    unsigned k = 0;
    while (looked_after[k] != c)
        ++k;
    return k;
}

// Bit 63 set when the byte after the window, after, is C (one of
// looked_after): from a table rather than a comparison, which the compiler
// makes a branch, and whether the next byte is a space cannot be foretold.
template <unsigned char C>
std::uint64_t after_is(unsigned after)
{
    constexpr unsigned k = after_bit_of(C);
    return std::uint64_t{static_cast<unsigned>(after_bits.at[after] >> k) & 1u} << 63;
}

inline std::uint64_t below(std::size_t bit)
{
    return bit >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bit) - 1;
}

// The bytes of `other` above the control codes; the vector paths compare
// with each of them and take the control codes but tab, carriage return and
// line feed by a range.
constexpr unsigned char other_above_controls[] = {'"', '<', '>', 0x8A, 0x8D};

constexpr bool other_by_compares(unsigned c)
{
    if (c < 32)
        return c != '\t' && c != '\r' && c != '\n';
    for (unsigned char b : other_above_controls)
        if (c == b)
            return true;
    return false;
}

// The vector paths' comparisons give the set the rule table gives, in both
// rule sets.
constexpr bool compares_agree()
{
    for (unsigned c = 0; c < 256; ++c)
        if (other_by_compares(c) != in_other<rule_set::full>(c) ||
            other_by_compares(c) != in_other<rule_set::reduced>(c))
            return false;
    return true;
}
static_assert(compares_agree());

template <rule_set Rules, class Window>
[[gnu::always_inline]] inline lines_converted convert_lines_masks(const char* s, std::size_t n,
                                                                  char* out, std::size_t out_stop,
                                                                  std::size_t longest, line_feeds& feeds)
{
    constexpr std::size_t width = 64;
    // The windows near out_stop are left to the walk above: no window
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
    // The line of a trouble is one the walk above stops at too, at its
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
