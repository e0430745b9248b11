// The converter in windows of sixty-four bytes, one to a 64-byte mask
// (AVX-512 with its byte instructions: BW, VBMI and VBMI2). This file alone
// is compiled for them, where the compiler has them; its code runs only once
// the processor was found to have them.
//
// Here the walk by masks (walk_by_masks.hpp) writes a window whose rules its bit
// arithmetic has settled without a pass of its loop: every byte of the
// window is given the piece it appends, each piece is laid out in four
// bytes of its own (a quote's last byte in the first of the next byte's),
// and the bytes of the pieces are gathered together by compression, sixteen
// input bytes at a time. No branch follows the text, so a window that holds
// several rule bytes costs about what a plain one does.
#include "convert/paths.hpp"

#include <bit>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>

#if defined(__AVX512BW__) && defined(__AVX512VBMI__) && defined(__AVX512VBMI2__) && defined(__BMI2__)
#include <immintrin.h>
#endif

#include "convert/walk_by_masks.hpp"
#include "convert/rules.hpp"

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
        for (unsigned k = first_piece_id; k < piece_ids; ++k)
            if (code.appended.length > 1 && code.appended.length == piece_of_id[k]->length &&
                std::char_traits<char>::compare(code.appended.bytes, piece_of_id[k]->bytes, 8) == 0)
                id = static_cast<unsigned char>(k);
        t.at[c] = static_cast<unsigned char>(id | (code.number ? number_code : 0));
    }
    return t;
}

constexpr byte_table128 code_ids = make_code_ids();

// The id of each byte below 128 that appends a piece by itself; the rest are
// plain here, and the bit arithmetic and the code table settle the others.
constexpr byte_table128 make_alone_ids()
{
    byte_table128 t{};
    t.at[unsigned{'<'}] = two_less_than_id;
    t.at[unsigned{'>'}] = two_greater_than_id;
    t.at[unsigned{'"'}] = closing_quote_id;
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

// The bytes whose piece is settled by the byte alone give what the rule
// table gives: the angle brackets, the closing double quote, the control
// codes the window removes, and the bytes that pass with bit 7 cleared.
template <rule_set Rules>
constexpr bool alone_pieces_agree()
{
    const auto same = [](const piece& a, const piece& b) {
        return a.length == b.length && std::char_traits<char>::compare(a.bytes, b.bytes, 8) == 0;
    };
    const table& t = rows<Rules>;
    if (!same(t.at[unsigned{'<'}].alone, two_less_than) || !same(t.at[unsigned{'>'}].alone, two_greater_than) ||
        !same(t.at[unsigned{'"'}].alone, closing_quote) || !same(t.at[unsigned{'`'}].paired, opening_quote) ||
        !same(t.at[unsigned{'\''}].paired, closing_quote))
        return false;
    for (unsigned c = 0; c < 256; ++c) {
        const bool removed = c < 32 && c != '\t' && c != '\r' && c != '\n';
        if (removed && t.at[c].alone.length != 0)
            return false;
        const bool by_rule = removed || c == '<' || c == '>' || c == '"' || c == ' ' || c == '`' ||
                             c == '\'' || (Rules == rule_set::full && c == '\\') || c == 0x8A || c == 0x8D;
        const bool passes = c == '\t' || c == '\r' || c == '\n';  // rows of their own, appended as they are
        if (!by_rule && ((t.at[c].has_rule && !passes) || !same(t.at[c].alone, one_byte(c & 127))))
            return false;
    }
    return true;
}
static_assert(alone_pieces_agree<rule_set::full>() && alone_pieces_agree<rule_set::reduced>());

}  // namespace

#if defined(__AVX512BW__) && defined(__AVX512VBMI__) && defined(__AVX512VBMI2__) && defined(__BMI2__)

const bool avx512_compiled = true;

namespace {

__m512i load64(const char* s) { return _mm512_loadu_si512(s); }

// The byte C (a character or a byte value) in all 64 places. GCC 12 builds
// such a constant anew at each use in the loop (a move to a general register
// and a broadcast from it); hidden from its constant folding, each is built
// once before the loop and kept in one of the 32 vector registers.
template <int C>
__m512i byte64()
{
    __m512i v = _mm512_set1_epi8(static_cast<char>(C));
    asm("" : "+v"(v));
    return v;
}

__m512i table64(const byte_table64& t) { return _mm512_load_si512(t.at); }

// The bytes of v that are C.
template <int C>
std::uint64_t equal(__m512i v)
{
    return _mm512_cmpeq_epi8_mask(v, byte64<C>());
}

// The bytes of table at the places index gives (its low six bits). The
// zeroing form with every bit of the mask set is the plain instruction; the
// plain intrinsic reads an undefined register that GCC 12 warns of.
__m512i permute(__m512i index, __m512i table) { return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, index, table); }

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

struct avx512_window {
    template <rule_set Rules>
    static std::uint64_t classify(const char* s)
    {
        const __m512i v = load64(s);
        const __m512i next = load64(s + 1);
        const std::uint64_t space_before =
            equal<' '>(v) & (_mm512_cmpeq_epi8_mask(next, byte64<' '>()) | _mm512_cmpeq_epi8_mask(next, byte64<'"'>()));
        return rule_bytes<Rules>(v) | space_before;
    }

    // The bytes that have a row in the rule table (a space apart).
    template <rule_set Rules>
    static std::uint64_t rule_bytes(__m512i v)
    {
        std::uint64_t m = _mm512_cmplt_epu8_mask(v, byte64<32>()) | equal<'"'>(v) | equal<'\''>(v) | equal<'`'>(v) |
                          equal<'<'>(v) | equal<'>'>(v) | equal<0x8A>(v) |
                          equal<0x8D>(v);
        if constexpr (Rules == rule_set::full)
            m |= equal<'\\'>(v);
        return m;
    }

    static std::uint64_t spaces(const char* s) { return equal<' '>(load64(s)); }

    static void copy64(char* out, const char* s)
    {
        _mm512_storeu_si512(out, _mm512_and_si512(load64(s), byte64<0x7F>()));
    }

    template <rule_set Rules>
    static window_marks line_marks(const char* s)
    {
        const __m512i v = load64(s);
        const __m512i next = load64(s + 1);
        const std::uint64_t space = equal<' '>(v);
        const std::uint64_t before_space = _mm512_cmpeq_epi8_mask(next, byte64<' '>());
        const std::uint64_t marked_space = space & (before_space | _mm512_cmpeq_epi8_mask(next, byte64<'"'>()) |
                                                    _mm512_cmpeq_epi8_mask(next, byte64<'\r'>()));
        return {rule_bytes<Rules>(v) | marked_space, space & before_space};
    }

    template <rule_set Rules>
    static window_masks masks(const char* s)
    {
        const __m512i v = load64(s);
        window_masks m{};
        m.space = equal<' '>(v);
        m.cr = equal<'\r'>(v);
        m.lf = equal<'\n'>(v);
        if constexpr (Rules == rule_set::full)
            m.backslash = equal<'\\'>(v);
        m.apostrophe = equal<'\''>(v);
        m.backtick = equal<'`'>(v);
        m.full_stop = equal<'.'>(v);
        std::uint64_t other = _mm512_cmplt_epu8_mask(v, byte64<32>()) & ~(m.cr | m.lf | equal<'\t'>(v));
        [&]<std::size_t... k>(std::index_sequence<k...>) {
            ((other |= equal<other_above_controls[k]>(v)), ...);
        }(std::make_index_sequence<std::size(other_above_controls)>{});
        m.other = other;
        return m;
    }

    // Writes the window at s, whose rules r settles, to out and returns the
    // end of what it wrote, or nullptr when the window holds what only the
    // loop of the walk sees to (a byte for the per-line path, a byte 8A,
    // whose line feed the loop notes, or a number after a code that may go
    // on past the window). line_at is a place in the window, or past it when
    // no line begins there; line_out gets where the result of the line that
    // begins there begins.
    template <rule_set Rules>
    static char* write_settled(const char* s, const settled_window& r, std::size_t line_at, char* out,
                               char*& line_out)
    {
        const __m512i v = load64(s);
        // NUL, Ctrl-Z and the two bytes that become line ends (8A for the
        // loop to note, 8D for the per-line path).
        if ((equal<0>(v) | equal<26>(v) | equal<0x8A>(v) | equal<0x8D>(v)) != 0)
            return nullptr;
        const __m512i text = _mm512_and_si512(v, byte64<0x7F>());
        const std::uint64_t removed = _mm512_cmplt_epu8_mask(v, byte64<32>()) &
                                      ~(equal<'\t'>(v) | equal<'\r'>(v) | equal<'\n'>(v));

        // Each later id overrides the ones before it: the pieces of single
        // bytes, then the pairs and the opening quotes, then the codes (which
        // take the byte after a backslash, whatever it is), then what is
        // dropped.
        const std::uint64_t high = _mm512_movepi8_mask(v);
        __m512i id = _mm512_maskz_permutex2var_epi8(~high, _mm512_load_si512(alone_ids.at), text,
                                                    _mm512_load_si512(alone_ids.at + 64));
        id = _mm512_mask_mov_epi8(id, r.closing_pairs, byte64<closing_quote_id>());
        id = _mm512_mask_mov_epi8(id, (equal<'"'>(v) & r.opening) | r.opening_pairs, byte64<opening_quote_id>());
        std::uint64_t dropped = r.dropped | removed;
        if constexpr (Rules == rule_set::full) {
            // Without a branch on whether the window holds a code: about a
            // third of the windows of a text with codes do.
            const __m512i code =
                _mm512_permutex2var_epi8(_mm512_load_si512(code_ids.at), text, _mm512_load_si512(code_ids.at + 64));
            const std::uint64_t letters = r.escaped & ~high;
            const std::uint64_t numbers = letters & _mm512_test_epi8_mask(code, byte64<number_code>());
            const std::uint64_t digits = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, byte64<'0'>()), byte64<10>());
            const std::uint64_t starts = (numbers << 1) & digits;
            const std::uint64_t number = digits & ~(digits + starts);
            if (((numbers | number) >> 63) != 0)
                return nullptr;  // the number may go on in the next window
            dropped |= number;
            id = _mm512_mask_mov_epi8(id, r.escaped, byte64<dropped_id>());
            id = _mm512_mask_mov_epi8(id, letters, _mm512_and_si512(code, byte64<0x0F>()));
        }
        id = _mm512_mask_mov_epi8(id, dropped, byte64<dropped_id>());

        // The bytes that append a quote (no code does), and those after them,
        // which lay out the quote's '>' first. In the window's bytes the
        // gathering reads, a quote's own byte is '>': the place before a
        // plain byte after a quote.
        const std::uint64_t quote_ids =
            ((equal<'"'>(v) & ~r.escaped) | r.closing_pairs | r.opening_pairs) & ~dropped;
        const std::uint64_t hosts = quote_ids << 1;
        if ((hosts & quote_ids) != 0)
            return nullptr;  // a quote after a quote: no room for both
        const __m512i own = _mm512_mask_mov_epi8(text, quote_ids, byte64<'>'>());

        // Each byte's place in the table of 128 the gathering reads (its own
        // place in the window when it appends itself, one earlier after a
        // quote), and how many bytes of its layout are kept.
        const __m512i own_place = _mm512_mask_mov_epi8(permute(id, table64(piece_places)),
                                                       _mm512_cmpeq_epi8_mask(id, _mm512_setzero_si512()),
                                                       table64(identity));
        const __m512i place = _mm512_mask_sub_epi8(own_place, hosts, own_place, byte64<1>());
        const __m512i own_lengths = permute(id, table64(piece_lengths));
        const __m512i lengths = _mm512_mask_add_epi8(own_lengths, hosts, own_lengths, byte64<1>());
        const __m512i places = _mm512_load_si512(spread.place);
        const __m512i pieces = table64(piece_bytes);
        std::uint64_t kept[groups];
        char* group_out[groups + 1];
        group_out[0] = out;
        for (unsigned g = 0; g < groups; ++g) {
            // The keep mask by comparison, in a mask register at once: taken
            // from the lengths in a general register, it waits on a transfer.
            const __m512i from_byte = _mm512_load_si512(spread.group[g]);
            const __m512i from = _mm512_add_epi8(permute(from_byte, place), places);
            kept[g] = _mm512_cmplt_epu8_mask(places, permute(from_byte, lengths));
            const __m512i bytes = _mm512_permutex2var_epi8(own, from, pieces);
            _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(kept[g], bytes));
            out += std::popcount(kept[g]);
            group_out[g + 1] = out;
        }
        *out = '>';  // a quote in the last byte: its '>' after the window's bytes
        out += quote_ids >> 63;
        if (line_at < 64) {
            const std::size_t g = line_at / group_bytes;
            const std::uint64_t before = (std::uint64_t{1} << (piece_room * (line_at % group_bytes))) - 1;
            line_out = group_out[g] + std::popcount(kept[g] & before);
        } else {
            line_out = out;
        }
        return out;
    }
};

}  // namespace

template <rule_set Rules>
char* convert_avx512(const char* s, std::size_t n, std::size_t p, char* out, std::size_t& last,
                     bool& breaks)
{
    writer w{out, last, breaks};
    convert_windows<Rules, avx512_window>(s, n, p, w);
    last = w.last;
    breaks = w.breaks;
    return w.out;
}

template <rule_set Rules>
lines_converted convert_lines_avx512(const char* s, std::size_t n, char* out, std::size_t out_stop,
                                     std::size_t longest, line_feeds& feeds)
{
    return convert_lines_masks<Rules, avx512_window>(s, n, out, out_stop, longest, feeds);
}

#else

const bool avx512_compiled = false;

template <rule_set Rules>
char* convert_avx512(const char*, std::size_t, std::size_t, char*, std::size_t&, bool&)
{
    std::abort();  // never called: avx512_compiled is false
}

template <rule_set Rules>
lines_converted convert_lines_avx512(const char*, std::size_t, char*, std::size_t, std::size_t, line_feeds&)
{
    std::abort();  // never called: avx512_compiled is false
}

#endif

template char* convert_avx512<rule_set::reduced>(const char*, std::size_t, std::size_t, char*,
                                                 std::size_t&, bool&);
template char* convert_avx512<rule_set::full>(const char*, std::size_t, std::size_t, char*,
                                              std::size_t&, bool&);

template lines_converted convert_lines_avx512<rule_set::reduced>(const char*, std::size_t, char*,
                                                                   std::size_t, std::size_t, line_feeds&);
template lines_converted convert_lines_avx512<rule_set::full>(const char*, std::size_t, char*,
                                                                std::size_t, std::size_t, line_feeds&);

}  // namespace convert::detail
