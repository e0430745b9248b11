// The layout of the AVX-512 path's write of a settled window
// (windows_avx512_settled.hpp): the id of the piece each byte appends, where
// the bytes of each piece are, how many of them are kept, and which byte of
// the window each place of the layout comes from. None of it needs AVX-512;
// each table is built from the rule table and checked against it when
// compiled. Private to windows_avx512.cpp.
#pragma once

#include <string>

#include "convert/rule_bytes.hpp"
#include "convert/rules.hpp"
#include "convert/walk_tables.hpp"

namespace convert::detail {
namespace {

// What a byte of a settled window appends: the byte with bit 7 cleared,
// nothing, or one of the pieces, each at eight times its number less one in
// the piece bytes below.
enum piece_id : unsigned char {
    plain_id = 0,
    dropped_id = 1,
    two_less_than_id = 2,
    two_greater_than_id = 3,
    opening_quote_id = 4,
    closing_quote_id = 5,
    bold_id = 6,
    italic_id = 7,
    style_end_id = 8,
};

constexpr unsigned first_piece_id = two_less_than_id;
constexpr unsigned piece_ids = 9;

constexpr const piece* piece_of_id[piece_ids] = {
    nullptr, &nothing, &two_less_than, &two_greater_than, &opening_quote, &closing_quote,
    &bold, &italic, &style_end,
};

struct alignas(64) byte_table64 {
    unsigned char at[64];
};

struct alignas(64) byte_table128 {
    unsigned char at[128];
};

// The layout gives each byte of a window this many places: every piece
// fits but the two quotes, whose last byte, always '>', is laid out in the
// first place of the next byte instead (that byte's own bytes one place
// later). So the next byte's piece may be three bytes at most.
constexpr unsigned piece_room = 4;

constexpr bool pieces_fit()
{
    for (unsigned id = dropped_id; id < piece_ids; ++id) {
        const piece& p = *piece_of_id[id];
        const bool quote = id == opening_quote_id || id == closing_quote_id;
        if (quote ? p.length != piece_room + 1 || p.bytes[piece_room] != '>' : p.length > piece_room - 1)
            return false;
    }
    return true;
}
static_assert(pieces_fit());

// The bytes of the pieces, eight to each from dropped_id on: '>', the
// piece (a quote without its last byte), zeros. A byte that follows a
// quote reads its piece from one place earlier, the '>' first.
constexpr byte_table64 make_piece_bytes()
{
    byte_table64 t{};
    for (unsigned id = dropped_id; id < piece_ids; ++id) {
        const unsigned at = 8 * (id - dropped_id);
        t.at[at] = '>';
        for (unsigned k = 0; k < piece_room && k < piece_of_id[id]->length; ++k)
            t.at[at + 1 + k] = static_cast<unsigned char>(piece_of_id[id]->bytes[k]);
    }
    return t;
}

constexpr byte_table64 piece_bytes = make_piece_bytes();

// For each piece id, where its bytes are in the table of 128 that the
// gathering reads (the window's 64 bytes, then the piece bytes).
constexpr byte_table64 make_piece_places()
{
    byte_table64 t{};
    for (unsigned id = dropped_id; id < piece_ids; ++id)
        t.at[id] = static_cast<unsigned char>(64 + 8 * (id - dropped_id) + 1);
    return t;
}

constexpr byte_table64 piece_places = make_piece_places();

// For each piece id, how many bytes of its layout the compression keeps
// (a quote's first four).
constexpr byte_table64 make_piece_lengths()
{
    byte_table64 t{};
    t.at[plain_id] = 1;
    for (unsigned id = dropped_id; id < piece_ids; ++id)
        t.at[id] = static_cast<unsigned char>(piece_of_id[id]->length < piece_room ? piece_of_id[id]->length : piece_room);
    return t;
}

constexpr byte_table64 piece_lengths = make_piece_lengths();

// The id of a piece of more than one byte, or piece_ids where it has none.
constexpr unsigned id_of(const piece& p)
{
    for (unsigned k = first_piece_id; k < piece_ids; ++k)
        if (p.length == piece_of_id[k]->length &&
            std::char_traits<char>::compare(p.bytes, piece_of_id[k]->bytes, 8) == 0)
            return k;
    return piece_ids;
}

// The byte after a backslash that begins a code, by its low seven bits: the
// id of what the code appends, and number_code where the decimal number
// after it is removed too. A byte from 128 on is no code's and is removed.
constexpr unsigned char number_code = 0x80;

constexpr byte_table128 make_code_ids()
{
    byte_table128 t{};
    for (unsigned c = 0; c < 128; ++c) {
        const code_row& code = code_rows.at[c];
        unsigned char id = dropped_id;
        if (code.appended.length == 1 && code.appended.bytes[0] == static_cast<char>(c))
            id = plain_id;  // the backslash of two
        if (code.appended.length > 1)
            id = static_cast<unsigned char>(id_of(code.appended));
        t.at[c] = static_cast<unsigned char>(id | (code.number ? number_code : 0));
    }
    return t;
}

constexpr byte_table128 code_ids = make_code_ids();

// The bytes that the bit arithmetic of the walk by masks settles: a space,
// the quote marks and the backslash of the codes.
template <rule_set Rules>
constexpr bool settled_by_masks(unsigned c)
{
    return c == ' ' || c == '`' || c == '\'' || (Rules == rule_set::full && c == '\\');
}

// The bytes whose window the write of a settled window leaves to the loop:
// every byte whose line the walk stops at, and a byte 8A, whose line feed the
// loop notes (a line feed that is not a line end the walk itself leaves out).
constexpr bool refused_by_write(unsigned c)
{
    return c != '\n' && walk_rows<rule_set::full>.at[c].role == line_role::per_line;
}

constexpr auto refused_bytes = bytes_where<&refused_by_write>();

// The id of each byte below 128 that appends a piece of more than one byte
// by itself, from the rule table; the rest are plain here, and the bit
// arithmetic and the code table settle the others.
constexpr byte_table128 make_alone_ids()
{
    byte_table128 t{};
    for (unsigned c = 0; c < 128; ++c) {
        const row& r = rows<rule_set::full>.at[c];
        if (!settled_by_masks<rule_set::full>(c) && r.has_rule && r.alone.length > 1)
            t.at[c] = static_cast<unsigned char>(id_of(r.alone));
    }
    return t;
}

constexpr byte_table128 alone_ids = make_alone_ids();

// Every code appends what the code table says: nothing, the byte after the
// backslash, or one of the pieces.
constexpr bool code_ids_agree()
{
    for (unsigned c = 0; c < 128; ++c) {
        const code_row& code = code_rows.at[c];
        const unsigned id = code_ids.at[c] & ~unsigned{number_code};
        if (((code_ids.at[c] & number_code) != 0) != code.number)
            return false;
        if (id == plain_id) {
            if (code.appended.length != 1 || code.appended.bytes[0] != static_cast<char>(c))
                return false;
        } else if (id == dropped_id) {
            if (code.appended.length != 0)
                return false;
        } else if (std::char_traits<char>::compare(code.appended.bytes, piece_of_id[id]->bytes, 8) != 0 ||
                   code.appended.length != piece_of_id[id]->length) {
            return false;
        }
    }
    for (unsigned c = 128; c < 256; ++c)
        if (code_rows.at[c].appended.length != 0 || code_rows.at[c].number)
            return false;
    return true;
}
static_assert(code_ids_agree());

// No code appends a quote: the quotes are found by their bytes and pairs.
constexpr bool no_code_quotes()
{
    for (unsigned c = 0; c < 128; ++c) {
        const unsigned id = code_ids.at[c] & 0x0F;
        if (id == opening_quote_id || id == closing_quote_id)
            return false;
    }
    return true;
}
static_assert(no_code_quotes());

// What a byte appends where the masks settle nothing about it: the piece of
// its id, nothing for a control code but those appended as they are, or
// itself with bit 7 cleared.
constexpr piece alone_piece_of(unsigned c)
{
    if (c < 128 && alone_ids.at[c] != plain_id && alone_ids.at[c] < piece_ids)
        return *piece_of_id[alone_ids.at[c]];
    if (c < 32 && !appended_control(c))
        return nothing;
    return one_byte(c & 127);
}

// Every byte that neither the masks settle nor the write refuses appends
// what the rule table gives alone, whatever follows it; the quote marks
// that pair give the two quotes of the layout.
template <rule_set Rules>
constexpr bool alone_pieces_agree()
{
    const auto same = [](const piece& a, const piece& b) {
        return a.length == b.length && std::char_traits<char>::compare(a.bytes, b.bytes, 8) == 0;
    };
    const table& t = rows<Rules>;
    if (!same(t.at[unsigned{'`'}].paired, opening_quote) || !same(t.at[unsigned{'\''}].paired, closing_quote) ||
        !same(t.at[unsigned{'"'}].alone, closing_quote) || id_of(opening_quote) != opening_quote_id ||
        id_of(closing_quote) != closing_quote_id)
        return false;
    for (unsigned c = 0; c < 256; ++c) {
        if (settled_by_masks<Rules>(c) || refused_by_write(c))
            continue;
        if (t.at[c].partner != no_partner || t.at[c].code || !same(t.at[c].alone, alone_piece_of(c)))
            return false;
        if (c < 128 && alone_ids.at[c] >= piece_ids)
            return false;  // a piece with no id
    }
    return true;
}
static_assert(alone_pieces_agree<rule_set::full>() && alone_pieces_agree<rule_set::reduced>());

// The layout is in groups of sixteen bytes of the window, four places each.
// For each group, the byte of the window each place of the layout comes from
// (the group's first in its first four places, and so on), and each place's
// number in its piece.
static_assert(64 % piece_room == 0);
constexpr unsigned group_bytes = 64 / piece_room;
constexpr unsigned groups = 64 / group_bytes;

struct alignas(64) spread_table {
    unsigned char group[groups][64];
    unsigned char place[64];
};

constexpr spread_table make_spread()
{
    spread_table t{};
    for (unsigned g = 0; g < groups; ++g)
        for (unsigned j = 0; j < 64; ++j)
            t.group[g][j] = static_cast<unsigned char>(group_bytes * g + j / piece_room);
    for (unsigned j = 0; j < 64; ++j)
        t.place[j] = static_cast<unsigned char>(j % piece_room);
    return t;
}

constexpr spread_table spread = make_spread();

// Each byte's own place in the window.
constexpr byte_table64 make_identity()
{
    byte_table64 t{};
    for (unsigned j = 0; j < 64; ++j)
        t.at[j] = static_cast<unsigned char>(j);
    return t;
}

constexpr byte_table64 identity = make_identity();

}  // namespace
}  // namespace convert::detail
