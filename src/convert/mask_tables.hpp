// What the walk by masks (walk_by_masks.hpp) classifies a window into and
// the rows it applies to the bytes its loop sees to, each checked against
// the rule table. Private to src/convert; internal linkage, as in rules.hpp.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

#include "convert/rule_bytes.hpp"
#include "convert/walk_tables.hpp"

namespace convert {
namespace {

// The classes of the 64 bytes of a window, a bit for each byte. The start
// of a line is seen to by the classes: its spaces are those of `space`, a
// full stop is `full_stop`, and a double quote is in `other`.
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

// What a byte the loop of the walk by masks sees to is to it: a piece, or a
// byte that needs a look of its own. Each consumes its own byte; what else
// one consumes (the rest of a run of spaces that append nothing, the second
// byte of a pair) the masks give.
struct alignas(32) mask_row {
    piece appended;
    bool special;  // a full stop, a line for the per-line path, or a code the loop looks at
};

// The rows of the bytes; then the rows of the bytes after a space or at the
// start of a line, where a double quote opens; then, in the full rule set,
// the rows of the backslash codes by the byte after the backslash. A row is
// found by the byte and the two bits the masks give it, with no branch: a
// code is a row like any other to the loop.
constexpr std::size_t code_rows_at = 256;
constexpr std::size_t opening_rows_at = 512;

template <rule_set Rules>
struct mask_table {
    mask_row at[4 * 256];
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

// The classes see to the start of a line (see window_masks).
static_assert(trimmed_byte == ' ' && empty_line_byte == '.' && opening_byte == '"' &&
              in_other<rule_set::full>('"') && in_other<rule_set::reduced>('"'));

template <rule_set Rules>
constexpr mask_table<Rules> make_mask_table()
{
    mask_table<Rules> t{};
    for (unsigned c = 0; c < 256; ++c) {
        const row& r = rows<Rules>.at[c];
        const line_role role = walk_rows<Rules>.at[c].role;
        t.at[c] = mask_row{r.alone, role == line_role::line_end || role == line_role::per_line};
    }
    // A space in the loop starts a run that appends nothing.
    t.at[unsigned{' '}] = mask_row{nothing, false};
    // A backtick or an apostrophe in the loop starts a pair.
    for (unsigned c : {unsigned{'`'}, unsigned{'\''}})
        t.at[c] = mask_row{rows<Rules>.at[c].paired, false};
    t.at[unsigned{'.'}].special = true;  // in the loop only at the start of a line
    t.at[unsigned{'\t'}].special = true;  // never in the loop
    if constexpr (Rules == rule_set::full)
        t.at[unsigned{'\\'}].special = true;  // a backslash whose next byte the masks did not see
    for (unsigned c = 0; c < 256; ++c)
        t.at[opening_rows_at + c] = t.at[c];
    t.at[opening_rows_at + '"'].appended = opening_quote;
    if constexpr (Rules == rule_set::full) {
        // A code, seen to at the byte after its backslash, appends what the
        // code table gives; one that removes a number after it (a run of
        // digits of its own), a backslash before a carriage return, which it
        // leaves, or a byte the code may not take, is looked at by the loop.
        // (No code's byte opens: the byte before it is the backslash.)
        for (unsigned c = 0; c < 256; ++c) {
            const code_row& code = code_rows.at[c];
            const bool special = code.number || c == '\r' || !code_takes.at[c];
            t.at[code_rows_at + c] = t.at[opening_rows_at + code_rows_at + c] = mask_row{code.appended, special};
        }
    }
    return t;
}

template <rule_set Rules>
constexpr mask_table<Rules> mask_rows = make_mask_table<Rules>();

// The row of the byte c at an event, from whether it follows a code's
// backslash (code) and whether a double quote opens there (opens).
template <rule_set Rules>
[[gnu::always_inline]] inline const mask_row& mask_row_of(unsigned c, std::size_t code, std::size_t opens)
{
    static_assert(code_rows_at == std::size_t{1} << 8 && opening_rows_at == std::size_t{1} << 9);
    return mask_rows<Rules>.at[c | code << 8 | opens << 9];
}

// The rows of the walk give what the rule table gives.
template <rule_set Rules>
constexpr bool mask_rows_agree()
{
    for (unsigned c = 0; c < 256; ++c) {
        const mask_row& k = mask_rows<Rules>.at[c];
        if (!in_other<Rules>(c))
            continue;
        if (!k.special && k.appended.length != rows<Rules>.at[c].alone.length)
            return false;
        if (k.appended.breaks && !k.special)
            return false;  // a byte that becomes a line end goes to the per-line path
    }
    return true;
}
static_assert(mask_rows_agree<rule_set::full>() && mask_rows_agree<rule_set::reduced>());

constexpr bool other_above_control(unsigned c)
{
    return c >= 32 && in_other<rule_set::full>(c);
}

// The bytes of `other` above the control codes; the vector paths compare
// with each of them and take the control codes but tab, carriage return and
// line feed by a range.
constexpr auto other_above_controls = bytes_where<&other_above_control>();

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

}  // namespace
}  // namespace convert
