// The converter in windows of sixteen bytes, four to a 64-byte mask (SSE2).
// The bytes it compares with are the rule table's (rule_bytes.hpp).
#include "convert/paths.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "convert/rule_bytes.hpp"
#include "convert/rules.hpp"
#include "convert/walk_by_masks.hpp"
#include "convert/window_path.hpp"

namespace convert::detail {

#if defined(__SSE2__)

namespace {

__m128i load16(const char* s) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)); }
__m128i byte16(char c) { return _mm_set1_epi8(c); }

struct sse2_window {
    // The bytes of the sixteen from s on that need their row, as a bit mask.
    template <rule_set Rules>
    static unsigned classify16(const char* s)
    {
        const __m128i v = load16(s);
        const __m128i next = load16(s + 1);
        __m128i hit = _mm_cmpeq_epi8(_mm_min_epu8(v, byte16(0x1F)), v);  // codes 0 to 31
        // The others, with the two bytes that become a line feed or a
        // carriage return, to be told.
        for (unsigned char b : rows_above_controls<Rules>)
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, byte16(static_cast<char>(b))));
        // A space before a space or a double quote.
        const __m128i spaces = _mm_and_si128(
            _mm_cmpeq_epi8(v, byte16(' ')),
            _mm_or_si128(_mm_cmpeq_epi8(next, byte16(' ')), _mm_cmpeq_epi8(next, byte16('"'))));
        hit = _mm_or_si128(hit, spaces);
        return static_cast<unsigned>(_mm_movemask_epi8(hit));
    }

    template <rule_set Rules>
    static std::uint64_t classify(const char* s)
    {
        return std::uint64_t{classify16<Rules>(s)} | std::uint64_t{classify16<Rules>(s + 16)} << 16 |
               std::uint64_t{classify16<Rules>(s + 32)} << 32 |
               std::uint64_t{classify16<Rules>(s + 48)} << 48;
    }

    // The bytes among the 64 from s on that are c, as a bit mask.
    static std::uint64_t mask_of(const char* s, char c)
    {
        const auto at = [c](const char* t) -> std::uint64_t {
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(load16(t), byte16(c))));
        };
        return at(s) | at(s + 16) << 16 | at(s + 32) << 32 | at(s + 48) << 48;
    }

    // The spaces among the 64 bytes from s on, as a bit mask.
    static std::uint64_t spaces(const char* s) { return mask_of(s, ' '); }

    // The classes of the 64 bytes from s on, for the walk by masks
    // (walk_by_masks.hpp).
    template <rule_set Rules>
    static window_masks masks(const char* s)
    {
        window_masks m{};
        for (unsigned part = 0; part < 64; part += 16) {
            const __m128i v = load16(s + part);
            const auto bits = [](__m128i hit) -> std::uint64_t {
                return static_cast<unsigned>(_mm_movemask_epi8(hit));
            };
            const __m128i cr = _mm_cmpeq_epi8(v, byte16('\r'));
            const __m128i lf = _mm_cmpeq_epi8(v, byte16('\n'));
            __m128i other = _mm_cmpeq_epi8(_mm_min_epu8(v, byte16(0x1F)), v);
            for (unsigned char c : other_above_controls)
                other = _mm_or_si128(other, _mm_cmpeq_epi8(v, byte16(static_cast<char>(c))));
            other = _mm_andnot_si128(_mm_or_si128(_mm_or_si128(cr, lf), _mm_cmpeq_epi8(v, byte16('\t'))),
                                     other);
            m.space |= bits(_mm_cmpeq_epi8(v, byte16(' '))) << part;
            m.cr |= bits(cr) << part;
            m.lf |= bits(lf) << part;
            if constexpr (Rules == rule_set::full)
                m.backslash |= bits(_mm_cmpeq_epi8(v, byte16('\\'))) << part;
            m.apostrophe |= bits(_mm_cmpeq_epi8(v, byte16('\''))) << part;
            m.backtick |= bits(_mm_cmpeq_epi8(v, byte16('`'))) << part;
            m.full_stop |= bits(_mm_cmpeq_epi8(v, byte16('.'))) << part;
            m.other |= bits(other) << part;
        }
        return m;
    }

    static void copy64(char* out, const char* s)
    {
        for (std::size_t i = 0; i < 64; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_and_si128(load16(s + i), byte16(0x7F)));
    }
};

}  // namespace

template <>
struct window_of<sse2_windows> { using type = sse2_window; };

#endif

template struct window_entries<sse2_windows, rule_set::reduced>;
template struct window_entries<sse2_windows, rule_set::full>;

}  // namespace convert::detail
