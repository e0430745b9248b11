// The AVX-512 path's write of a window whose rules the walk by masks
// settled (walk_by_masks.hpp), without a pass of its loop: every byte of the
// window is given the piece it appends, each piece is laid out in four
// bytes of its own (a quote's last byte in the first of the next byte's),
// and the bytes of the pieces are gathered together by compression, sixteen
// input bytes at a time (avx512_layout.hpp). No branch follows the text, so
// a window that holds several rule bytes costs about what a plain one does.
// Private to windows_avx512.cpp.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "convert/avx512_primitives.hpp"
#include "convert/mask_tables.hpp"
#include "convert/rules.hpp"

#if KALDOR_CONVERT_AVX512

namespace convert::detail {
namespace {

// The ids of the pieces that single bytes append by themselves, then the
// pairs and the opening quotes: each later id overrides the ones before it.
[[gnu::always_inline]] inline __m512i single_ids(__m512i v, __m512i text, std::uint64_t high,
                                                 const settled_window& r)
{
    __m512i id = _mm512_maskz_permutex2var_epi8(~high, _mm512_load_si512(alone_ids.at), text,
                                                _mm512_load_si512(alone_ids.at + 64));
    id = _mm512_mask_mov_epi8(id, r.closing_pairs, byte64<closing_quote_id>());
    return _mm512_mask_mov_epi8(id, (equal<'"'>(v) & r.opening) | r.opening_pairs, byte64<opening_quote_id>());
}

// The codes over the ids: each takes the byte after its backslash, whatever
// it is, and a code that removes a number adds its digits to dropped. Without
// a branch on whether the window holds a code: about a third of the windows
// of a text with codes do. False where the number may go on in the next
// window.
[[gnu::always_inline]] inline bool code_ids_over(__m512i v, __m512i text, std::uint64_t high,
                                                 const settled_window& r, __m512i& id, std::uint64_t& dropped)
{
    const __m512i code =
        _mm512_permutex2var_epi8(_mm512_load_si512(code_ids.at), text, _mm512_load_si512(code_ids.at + 64));
    const std::uint64_t letters = r.escaped & ~high;
    const std::uint64_t numbers = letters & _mm512_test_epi8_mask(code, byte64<number_code>());
    const std::uint64_t digits =
        _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, byte64<first_digit>()), byte64<digit_count>());
    const std::uint64_t starts = (numbers << 1) & digits;
    const std::uint64_t number = digits & ~(digits + starts);
    if (((numbers | number) >> 63) != 0)
        return false;
    dropped |= number;
    id = _mm512_mask_mov_epi8(id, r.escaped, byte64<dropped_id>());
    id = _mm512_mask_mov_epi8(id, letters, _mm512_and_si512(code, byte64<0x0F>()));
    return true;
}

// Lays the pieces of the ids out, four places to a byte (hosts: the bytes
// after a quote, which lay out the quote's '>' first), and gathers their
// bytes to out by compression, sixteen bytes of the window at a time. own is
// the window's bytes as the gathering reads them. Returns the end of what it
// wrote; line_out as for write_settled.
[[gnu::always_inline]] inline char* gather_pieces(__m512i own, __m512i id, std::uint64_t hosts,
                                                  std::size_t line_at, char* out, char*& line_out)
{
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
    if (line_at < 64) {
        const std::size_t g = line_at / group_bytes;
        const std::uint64_t before = (std::uint64_t{1} << (piece_room * (line_at % group_bytes))) - 1;
        line_out = group_out[g] + std::popcount(kept[g] & before);
    }
    return out;
}

// Writes the window at s, whose rules r settles, to out and returns the
// end of what it wrote, or nullptr when the window holds what only the
// loop of the walk sees to (a byte for the per-line path, a byte 8A,
// whose line feed the loop notes, or a number after a code that may go
// on past the window). line_at is a place in the window, or past it when
// no line begins there; line_out gets where the result of the line that
// begins there begins.
template <rule_set Rules>
char* write_settled(const char* s, const settled_window& r, std::size_t line_at, char* out, char*& line_out)
{
    const __m512i v = load64(s);
    // NUL, Ctrl-Z and the two bytes that become line ends (8A for the
    // loop to note, 8D for the per-line path).
    if (any_of<refused_bytes>(v) != 0)
        return nullptr;
    const __m512i text = _mm512_and_si512(v, byte64<0x7F>());
    const std::uint64_t removed = _mm512_cmplt_epu8_mask(v, byte64<32>()) & ~any_of<appended_controls>(v);
    const std::uint64_t high = _mm512_movepi8_mask(v);
    __m512i id = single_ids(v, text, high, r);
    std::uint64_t dropped = r.dropped | removed;
    if constexpr (Rules == rule_set::full)
        if (!code_ids_over(v, text, high, r, id, dropped))
            return nullptr;  // the number may go on in the next window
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
    char* end = gather_pieces(own, id, hosts, line_at, out, line_out);
    *end = '>';  // a quote in the last byte: its '>' after the window's bytes
    end += quote_ids >> 63;
    if (line_at >= 64)
        line_out = end;
    return end;
}

}  // namespace
}  // namespace convert::detail

#endif
