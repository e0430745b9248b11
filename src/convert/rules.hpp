// The converter's rule table, and a byte's row as every path applies it.
// Private to src/convert.
//
// Everything here and in the other headers of src/convert but
// convert_line.hpp and paths.hpp has internal linkage: the AVX2 and AVX-512
// paths are compiled for their instructions, and no function of theirs may
// be taken for the one of a file that runs on any processor.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "convert/convert_line.hpp"

namespace convert {
namespace {

// A piece that a rule appends, padded to eight bytes so that it is stored in
// one move; breaks tells whether it is or holds a line end.
struct alignas(16) piece {
    char bytes[8];
    std::uint8_t length;
    bool breaks;
};

constexpr piece make_piece(const char* text, std::size_t length)
{
    piece p{};
    for (std::size_t i = 0; i < length; ++i) {
        p.bytes[i] = text[i];
        p.breaks = p.breaks || text[i] == '\r' || text[i] == '\n';
    }
    p.length = static_cast<std::uint8_t>(length);
    return p;
}

template <std::size_t N>
constexpr piece make_piece(const char (&text)[N])
{
    return make_piece(text, N - 1);
}

constexpr piece one_byte(unsigned c)
{
    const char b[1] = {static_cast<char>(c)};
    return make_piece(b, 1);
}

constexpr piece nothing = make_piece("");
constexpr piece opening_quote = make_piece("<169>");
constexpr piece closing_quote = make_piece("<170>");
constexpr piece space = make_piece(" ");
constexpr piece space_and_opening_quote = make_piece(" <169>");
constexpr piece two_less_than = make_piece("<<");
constexpr piece two_greater_than = make_piece(">>");
constexpr piece backslash = make_piece("\\");
constexpr piece bold = make_piece("<B>");
constexpr piece italic = make_piece("<I>");
constexpr piece style_end = make_piece("<D>");

// A row of the table: what a byte that needs its rule appends. A row that
// looks at the next byte appends `paired` and consumes both when the next
// byte is its partner; otherwise it appends `alone` and consumes one byte.
constexpr unsigned no_partner = 256;
constexpr unsigned past_the_end = 512;  // marks the "next byte" of the last one

struct alignas(64) row {
    piece alone;
    piece paired;  // right after alone: apply_row picks one by index
    unsigned partner;
    bool code;      // a backslash code: see code_rows
    bool has_rule;  // not just the byte with bit 7 cleared
};

struct table {
    row at[256];
    // The row of a byte written as a character.
    constexpr row& of(unsigned char c) { return at[c]; }
};

constexpr row append(piece p) { return row{p, nothing, no_partner, false, true}; }

// The rule table, one row for every byte value. The rules are tried in this
// order; a byte that no earlier rule takes falls to the last.
constexpr table make_table(rule_set rules)
{
    table t{};
    // Everything else: the byte with bit 7 cleared, appended as it is (127
    // and every byte from 128 on included). The two that become a line feed
    // and a carriage return have a row, so that the line end is told.
    for (unsigned c = 0; c < 256; ++c) {
        t.at[c] = append(one_byte(c & 127));
        t.at[c].has_rule = t.at[c].alone.breaks;
    }
    // Control codes: nothing, except tab, line feed and carriage return,
    // which are appended as they are.
    for (unsigned c = 0; c < 32; ++c)
        t.at[c] = append(c == '\t' || c == '\n' || c == '\r' ? one_byte(c) : nothing);
    // A backslash code, in the full rule set only; in the reduced one the
    // backslash is appended like everything else.
    if (rules == rule_set::full)
        t.of('\\') = row{nothing, nothing, no_partner, true, true};
    // Angle brackets are doubled.
    t.of('<') = append(two_less_than);
    t.of('>') = append(two_greater_than);
    // A double quote closes; the first byte of the line, which opens, is
    // seen to before the rows are used.
    t.of('"') = append(closing_quote);
    // Spaces: of a run only the last is written, and a double quote right
    // after it opens. A space needs its row only before a space (it appends
    // nothing) or before a double quote; any other space is appended as it is.
    t.of(' ') = row{nothing, space_and_opening_quote, '"', false, false};
    // Quote marks: two backticks open, two apostrophes close; one alone is
    // appended as it is.
    t.of('`') = row{one_byte('`'), opening_quote, '`', false, true};
    t.of('\'') = row{one_byte('\''), closing_quote, '\'', false, true};
    return t;
}

template <rule_set Rules>
constexpr table rows = make_table(Rules);

// The backslash codes, by the byte after the backslash; both are consumed.
struct code_row {
    piece appended;
    bool number;  // the decimal number after the code is removed with it
};

struct code_table {
    code_row at[256];
    constexpr code_row& of(unsigned char c) { return at[c]; }
};

constexpr code_table make_code_table()
{
    code_table t{};  // any other code is removed
    t.of('\\') = code_row{backslash, false};
    t.of('B') = code_row{bold, false};
    t.of('I') = code_row{italic, false};
    t.of('b') = code_row{style_end, false};
    t.of('i') = code_row{style_end, false};
    for (unsigned char c : {'#', '"', '!', 'M', '{', 'T', '%', '&'})
        t.at[c] = code_row{nothing, true};
    return t;
}

constexpr code_table code_rows = make_code_table();

// The result is written through out; last is the length of the last piece
// appended (the string memory figure needs it) and breaks notes a line end.
struct writer {
    char* out;
    std::size_t last;
    bool breaks;
};

[[gnu::always_inline]] inline void put(writer& w, const piece& p)
{
    std::memcpy(w.out, p.bytes, 8);
    w.out += p.length;
    w.last = p.length != 0 ? p.length : w.last;
    w.breaks = w.breaks | p.breaks;
}

inline unsigned code_at(const char* s, std::size_t p) { return static_cast<unsigned char>(s[p]); }

// The decimal number that a code with `number` set removes with it: the
// digits right after the code.
constexpr unsigned char first_digit = '0';
constexpr unsigned char digit_count = 10;

inline bool is_digit(unsigned c) { return c >= first_digit && c < first_digit + digit_count; }

// The place past the decimal number that begins at p (p where none does).
inline std::size_t past_number(const char* s, std::size_t n, std::size_t p)
{
    while (p < n && is_digit(code_at(s, p)))
        ++p;
    return p;
}

// Appends what the backslash code whose byte after the backslash is at p
// appends, and returns the place past the code: past that byte and, for a
// code that removes one, the number after it.
[[gnu::always_inline]] inline std::size_t apply_code(const char* s, std::size_t n, std::size_t p, char*& out)
{
    const code_row& code = code_rows.at[code_at(s, p)];
    std::memcpy(out, code.appended.bytes, 8);
    out += code.appended.length;
    return code.number ? past_number(s, n, p + 1) : p + 1;
}

// The start of a line: the spaces that begin it are trimmed (as are those
// that end it, which the rows see to); a line whose first byte after them is
// a full stop gives the empty line, and a double quote there opens.
constexpr char trimmed_byte = ' ';
constexpr char empty_line_byte = '.';
constexpr char opening_byte = '"';

struct line_start {
    std::size_t first;  // past the spaces that begin the line
    bool empty;         // a full stop: the line gives the empty line
    bool opens;         // a double quote, which opens
};

// The start of the line that begins at p and ends before n.
inline line_start start_of_line(const char* s, std::size_t p, std::size_t n)
{
    while (p < n && s[p] == trimmed_byte)
        ++p;
    return {p, p < n && s[p] == empty_line_byte, p < n && s[p] == opening_byte};
}

// Whether the byte at p needs its row (see make_table), for the plain path.
template <rule_set Rules>
inline bool needs_row(const char* s, std::size_t n, std::size_t p)
{
    const unsigned c = code_at(s, p);
    if (c == ' ')
        return p + 1 < n && (s[p + 1] == ' ' || s[p + 1] == '"');
    return rows<Rules>.at[c].has_rule;
}

// Applies the row of the byte at p, which needs it and is not the first of
// the line, and returns the position after what it consumed. The choice
// between the pieces is made without a branch where the compiler can, since
// which one a byte takes follows the text and cannot be foretold.
template <rule_set Rules>
[[gnu::always_inline]] inline std::size_t apply_row(const char* s, std::size_t n, std::size_t p,
                                                    writer& w)
{
    const row& r = rows<Rules>.at[code_at(s, p)];
    const bool has_next = p + 1 < n;
    const unsigned next = code_at(s, p + 1) | (has_next ? 0 : past_the_end);  // the slack is readable
    if constexpr (Rules == rule_set::full) {
        if (r.code) {
            // A backslash code; a backslash at the end of the line is dropped.
            const code_row& code = code_rows.at[has_next ? next : 0];
            put(w, code.appended);
            p += 1 + has_next;
            if (code.number)
                p = past_number(s, n, p);
            return p;
        }
    }
    const bool paired = next == r.partner;
    put(w, (&r.alone)[paired]);
    return p + 1 + paired;
}

}  // namespace
}  // namespace convert
