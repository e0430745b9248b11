// The tables both walks over the lines of a block read: what each byte is to
// them, the bytes that make the start of a line more than plain, and where a
// full-stop line ends. Private to src/convert; internal linkage, as in
// rules.hpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/rule_bytes.hpp"
#include "convert/rules.hpp"

namespace convert {
namespace {

// The bytes that decide where the line reader ends a line: a carriage return
// (a line end with the line feed after it), a line feed, a NUL and a Ctrl-Z.
// A walk over lines stops at a line with any of them but a carriage return
// before a line feed, so that each line it converts is one the reader would
// have read as its bytes up to that carriage return. read_line_end gives the
// first of them from `from` on, or n.
constexpr std::size_t read_line_end(const char* s, std::size_t n, std::size_t from)
{
    std::size_t e = from;
    while (e < n && s[e] != '\r' && s[e] != '\n' && s[e] != '\0' && s[e] != 26)
        ++e;
    return e;
}

constexpr bool ends_read_line(unsigned c)
{
    const char byte[1] = {static_cast<char>(c)};
    return read_line_end(byte, 1, 0) == 0;
}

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
    // A line with a byte the reader sees to, or with one that becomes a
    // line end, goes to the per-line path; a carriage return ends the line.
    for (unsigned c = 0; c < 256; ++c)
        if (ends_read_line(c) || rows<Rules>.at[c].alone.breaks)
            t.at[c].role = c == '\r' ? line_role::line_end : line_role::per_line;
    return t;
}

template <rule_set Rules>
constexpr line_rows walk_rows = make_line_rows<Rules>();

// The byte that becomes a line feed, which the walk by masks notes.
constexpr unsigned char walked_line_feed = byte_that_becomes('\n');
static_assert(walked_line_feed != 0 && rows<rule_set::full>.at[walked_line_feed].partner == no_partner &&
              !rows<rule_set::full>.at[walked_line_feed].code);

// Every byte that becomes a line end, and every one that the reader sees to,
// is one the walk stops at: so a line it converts has no line break in its
// result and was read as its bytes up to the carriage return.
template <rule_set Rules>
constexpr bool roles_cover_line_breaks()
{
    for (unsigned c = 0; c < 256; ++c) {
        const line_role role = walk_rows<Rules>.at[c].role;
        const bool breaks = rows<Rules>.at[c].alone.breaks;
        const bool reader = ends_read_line(c);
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
    for (char c : {trimmed_byte, empty_line_byte, opening_byte})
        t.at[static_cast<unsigned char>(c)] = true;
    return t;
}

constexpr line_starts special_starts = make_line_starts();

// What a backslash code takes in a walk over lines: the byte after its
// backslash, but one that decides where the reader ends a line and one that
// becomes a carriage return, whose line goes to the per-line path (a
// carriage return ends the line, and the backslash is dropped).
struct byte_flags {
    bool at[256];
};

constexpr byte_flags make_code_takes()
{
    byte_flags t{};
    for (unsigned c = 0; c < 256; ++c)
        t.at[c] = !ends_read_line(c) && c != byte_that_becomes('\r');
    return t;
}

constexpr byte_flags code_takes = make_code_takes();

constexpr piece line_end = make_piece("\r\n");  // breaks, but the caller never asks

// Where the full-stop line that begins at begins ends, sought from `from` on
// by the bytes that decide where the reader ends a line: its carriage
// return, or n where it does not end as a whole line the walk may take (a
// line feed, NUL or Ctrl-Z comes first, no line feed follows the carriage
// return, the text ends, or the line is longer than longest).
inline std::size_t stop_line_end(const char* s, std::size_t n, std::size_t begins, std::size_t from,
                                 std::size_t longest)
{
    const std::size_t e = read_line_end(s, n, from);
    if (e + 1 >= n || s[e] != '\r' || s[e + 1] != '\n' || e - begins > longest)
        return n;
    return e;
}

}  // namespace
}  // namespace convert
