// The converter's rule table as every path applies it, and the loop shared by
// the window paths. Private to src/convert.
//
// Everything here has internal linkage: the AVX2 path is compiled with
// -mavx2, and no function of it may be taken for the one of a file that runs
// on any processor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "convert/convert_line.hpp"

namespace convert {
namespace {

// A piece that a rule appends, padded to eight bytes so that it is stored in
// one move; breaks tells whether it is or holds a line end.
struct piece {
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

// What a row does with the byte it is for.
enum class kind : std::uint8_t {
    append,      // append the piece and advance by 1
    look_ahead,  // the paired piece, advancing by 2, when the next byte is the
                 // partner; the piece, advancing by 1, otherwise
    spaces,      // look_ahead from the last space of a run
    code,        // a backslash code
};

struct row {
    piece alone;
    piece paired;
    kind what;
    unsigned char partner;
    bool has_rule;  // not just the byte with bit 7 cleared
};

struct table {
    row at[256];
};

constexpr row append(piece p) { return row{p, nothing, kind::append, 0, true}; }

// The rule table, one row for every byte value. The rules are tried in this
// order; a byte that no earlier rule takes falls to the last.
constexpr table make_table(rule_set rules)
{
    table t{};
    // Everything else: the byte with bit 7 cleared, appended as it is (127
    // and every byte from 128 on included).
    for (unsigned c = 0; c < 256; ++c) {
        t.at[c] = append(one_byte(c & 127));
        t.at[c].has_rule = c >= 128 && t.at[c].alone.breaks;  // to be told
    }
    // Control codes: nothing, except tab, line feed and carriage return,
    // which are appended as they are.
    for (unsigned c = 0; c < 32; ++c)
        t.at[c] = append(c == '\t' || c == '\n' || c == '\r' ? one_byte(c) : nothing);
    // A backslash code, in the full rule set only; in the reduced one the
    // backslash is appended like everything else.
    if (rules == rule_set::full)
        t.at['\\'] = row{nothing, nothing, kind::code, 0, true};
    // Angle brackets are doubled.
    t.at['<'] = append(two_less_than);
    t.at['>'] = append(two_greater_than);
    // A double quote closes; the first byte of the line, which opens, is
    // seen to before the rows are used.
    t.at['"'] = append(closing_quote);
    // Spaces: of a run only the last is written, and a double quote right
    // after it opens.
    t.at[' '] = row{space, space_and_opening_quote, kind::spaces, '"', false};
    // Quote marks: two backticks open, two apostrophes close; one alone is
    // appended as it is.
    t.at['`'] = row{one_byte('`'), opening_quote, kind::look_ahead, '`', true};
    t.at['\''] = row{one_byte('\''), closing_quote, kind::look_ahead, '\'', true};
    return t;
}

template <rule_set Rules>
constexpr table rows = make_table(Rules);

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
    w.breaks = w.breaks || p.breaks;
}

inline unsigned code_at(const char* s, std::size_t p) { return static_cast<unsigned char>(s[p]); }

inline bool is_digit(unsigned c) { return c >= '0' && c <= '9'; }

// A backslash code; p stands on the backslash. Returns the position after it.
inline std::size_t backslash_code(const char* s, std::size_t n, std::size_t p, writer& w)
{
    ++p;
    if (p >= n)
        return p;  // a backslash at the end of the line is dropped
    switch (s[p]) {
    case '\\': put(w, backslash); return p + 1;
    case 'B': put(w, bold); return p + 1;
    case 'I': put(w, italic); return p + 1;
    case 'b':
    case 'i': put(w, style_end); return p + 1;
    case '#': case '"': case '!': case 'M':
    case '{': case 'T': case '%': case '&':
        // The code and the decimal number after it are removed.
        ++p;
        while (p < n && is_digit(code_at(s, p)))
            ++p;
        return p;
    default:
        return p + 1;  // any other code is removed
    }
}

// Applies the row of the byte at p (not the first of the line) and returns
// the position after what it consumed.
template <rule_set Rules>
[[gnu::always_inline]] inline std::size_t apply_row(const char* s, std::size_t n, std::size_t p,
                                                    writer& w)
{
    const row& r = rows<Rules>.at[code_at(s, p)];
    switch (r.what) {
    case kind::append:
        put(w, r.alone);
        return p + 1;
    case kind::spaces:
        while (p + 1 < n && s[p + 1] == ' ')
            ++p;
        [[fallthrough]];
    case kind::look_ahead:
        if (p + 1 < n && code_at(s, p + 1) == r.partner) {
            put(w, r.paired);
            return p + 2;
        }
        put(w, r.alone);
        return p + 1;
    case kind::code:
        return backslash_code(s, n, p, w);
    }
    return p + 1;
}

// The window paths. Window::classify(s) gives a bit for each of the 64 bytes
// from s on that needs its row (has_rule, or a space that a space or a double
// quote follows); Window::copy(out, s, n) stores the n bytes from s with bit 7
// cleared, in whole vectors, so it may read and write up to a vector past n.
// Each window is stored as plain bytes up to its first rule byte, that rule is
// applied, and so on to the end of the window. Reads up to input_slack bytes
// past n.
template <rule_set Rules, class Window>
[[gnu::always_inline]] inline void convert_windows(const char* s, std::size_t n, std::size_t p,
                                                   writer& w)
{
    while (p < n) {
        const std::size_t base = p;
        const std::size_t rest = n - p;
        std::uint64_t mask = Window::template classify<Rules>(s + p);
        if (rest < 64)
            mask &= (std::uint64_t{1} << rest) - 1;  // the bytes past the line do not count
        const std::size_t end = rest < 64 ? n : p + 64;
        while (mask != 0) {
            const std::size_t at = base + static_cast<std::size_t>(__builtin_ctzll(mask));
            if (at != p) {
                Window::copy(w.out, s + p, at - p);
                w.out += at - p;
                w.last = 1;  // plain bytes are appended one at a time
            }
            p = apply_row<Rules>(s, n, at, w);
            const std::size_t done = p - base;
            mask = done >= 64 ? 0 : mask & (~std::uint64_t{0} << done);
        }
        if (p < end) {
            Window::copy(w.out, s + p, end - p);
            w.out += end - p;
            w.last = 1;
            p = end;
        }
    }
}

}  // namespace
}  // namespace convert
