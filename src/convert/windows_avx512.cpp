// The converter in windows of sixty-four bytes, one to a 64-byte mask
// (AVX-512 with its byte instructions: BW, VBMI and VBMI2). This file alone
// is compiled for them, where the compiler has them; its code runs only once
// the processor was found to have them. (Or it is compiled against portable
// forms of them for the tests, and runs anywhere: avx512_intrinsics.hpp.)
//
// Here are the window's bit masks; the walk by masks (walk_by_masks.hpp)
// writes a window whose rules its bit arithmetic settled without a pass of
// its loop (windows_avx512_settled.hpp, with the tables of its layout in
// avx512_layout.hpp).
#include "convert/paths.hpp"

#include <iterator>
#include <utility>

#include "convert/avx512_primitives.hpp"
#include "convert/rule_bytes.hpp"
#include "convert/rules.hpp"
#include "convert/walk_by_masks.hpp"
#include "convert/window_path.hpp"
#include "convert/windows_avx512_settled.hpp"

namespace convert::detail {

const bool avx512_emulated = KALDOR_AVX512_EMULATED;

#if KALDOR_CONVERT_AVX512

namespace {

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
        return [&]<std::size_t... k>(std::index_sequence<k...>) {
            return (_mm512_cmplt_epu8_mask(v, byte64<32>()) | ... | equal<rows_above_controls<Rules>[k]>(v));
        }(std::make_index_sequence<std::size(rows_above_controls<Rules>)>{});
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

    template <rule_set Rules>
    static char* write_settled(const char* s, const settled_window& r, std::size_t line_at, char* out,
                               char*& line_out)
    {
        return detail::write_settled<Rules>(s, r, line_at, out, line_out);
    }
};

}  // namespace

template <>
struct window_of<avx512_windows> { using type = avx512_window; };

#endif

template struct window_entries<avx512_windows, rule_set::reduced>;
template struct window_entries<avx512_windows, rule_set::full>;

}  // namespace convert::detail
