// The converter in windows of thirty-two bytes, two to a 64-byte mask (AVX2,
// and BMI for the bit masks). This file alone is compiled for them, where
// the compiler has them; its code runs only once the processor was found to
// have them. (Or it is compiled against portable forms of them for the
// tests, and runs anywhere: avx2_intrinsics.hpp.)
#include "convert/paths.hpp"

#include <iterator>
#include <utility>

#include "convert/avx2_intrinsics.hpp"
#include "convert/rules.hpp"
#include "convert/walk_by_masks.hpp"
#include "convert/window_path.hpp"

namespace convert::detail {

namespace {

// A set of bytes found from the two halves of each byte: a byte is in it
// when the bit sets of its low and high half share a bit. The high halves
// whose bytes in the set have the same low halves share a bit, so eight
// such sets fit; the tables are made from the rule table.
struct half_tables {
    unsigned char low[16];
    unsigned char high[16];
    bool fit;  // no more than eight sets of low halves
};

template <bool (*In)(unsigned)>
constexpr half_tables make_half_tables()
{
    half_tables t{};
    unsigned sets[8] = {};
    unsigned used = 0;
    t.fit = true;
    for (unsigned high = 0; high < 16; ++high) {
        unsigned lows = 0;
        for (unsigned low = 0; low < 16; ++low)
            lows |= In(high << 4 | low) ? 1u << low : 0;
        if (lows == 0)
            continue;
        unsigned bit = 0;
        while (bit < used && sets[bit] != lows)
            ++bit;
        if (bit == 8) {
            t.fit = false;
            return t;
        }
        if (bit == used)
            sets[used++] = lows;
        t.high[high] |= static_cast<unsigned char>(1u << bit);
        for (unsigned low = 0; low < 16; ++low)
            if ((lows >> low & 1) != 0)
                t.low[low] |= static_cast<unsigned char>(1u << bit);
    }
    return t;
}

template <rule_set Rules>
constexpr bool has_row(unsigned c)
{
    return rows<Rules>.at[c].has_rule;
}

// The bytes that have a row of their own (a space is seen to apart), for
// the walk of one line and the walk by events, and those of `other`
// (in_other), for the walk by masks.
template <rule_set Rules>
constexpr half_tables half_bits = make_half_tables<&has_row<Rules>>();

template <rule_set Rules>
constexpr half_tables other_half_bits = make_half_tables<&in_other<Rules>>();

// The two tables mark exactly the bytes of their set. Checked in every
// build, with or without AVX2.
template <bool (*In)(unsigned)>
constexpr bool half_tables_agree(const half_tables& t)
{
    for (unsigned c = 0; c < 256; ++c) {
        const bool marked = (t.low[c & 15] & t.high[c >> 4]) != 0;
        if (!t.fit || marked != In(c))
            return false;
    }
    return true;
}
static_assert(half_tables_agree<&has_row<rule_set::full>>(half_bits<rule_set::full>) &&
              half_tables_agree<&has_row<rule_set::reduced>>(half_bits<rule_set::reduced>));
static_assert(half_tables_agree<&in_other<rule_set::full>>(other_half_bits<rule_set::full>) &&
              half_tables_agree<&in_other<rule_set::reduced>>(other_half_bits<rule_set::reduced>));

}  // namespace

const bool avx2_emulated = KALDOR_AVX2_EMULATED;

#if KALDOR_AVX2_KERNEL

namespace {

__m256i load32(const char* s) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)); }
__m256i byte32(char c) { return _mm256_set1_epi8(c); }

__m256i table32(const unsigned char (&t)[16])
{
    const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
    return _mm256_broadcastsi128_si256(half);
}

struct avx2_window {
    template <rule_set Rules>
    static std::uint64_t classify(const char* s)
    {
        return classify32<Rules>(s) | std::uint64_t{classify32<Rules>(s + 32)} << 32;
    }

    // All ones in every byte of v outside the set of the tables t: the two
    // halves of each byte looked up in them.
    static __m256i outside32(__m256i v, const half_tables& t)
    {
        const __m256i low = _mm256_and_si256(v, byte32(0x0F));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), byte32(0x0F));
        const __m256i bits = _mm256_and_si256(_mm256_shuffle_epi8(table32(t.low), low),
                                              _mm256_shuffle_epi8(table32(t.high), high));
        return _mm256_cmpeq_epi8(bits, _mm256_setzero_si256());
    }

    // All ones in every byte of v that has no row in the rule table.
    template <rule_set Rules>
    static __m256i without_row32(__m256i v)
    {
        return outside32(v, half_bits<Rules>);
    }

    template <rule_set Rules>
    static std::uint32_t classify32(const char* s)
    {
        const __m256i v = load32(s);
        const __m256i next = load32(s + 1);
        const __m256i none = without_row32<Rules>(v);
        // A space before a space or a double quote.
        const __m256i spaces = _mm256_and_si256(
            _mm256_cmpeq_epi8(v, byte32(' ')),
            _mm256_or_si256(_mm256_cmpeq_epi8(next, byte32(' ')), _mm256_cmpeq_epi8(next, byte32('"'))));
        const __m256i hit = _mm256_or_si256(_mm256_andnot_si256(none, _mm256_set1_epi8(-1)), spaces);
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(hit));
    }

    // What the walk over lines needs of the 64 bytes from s on (see
    // window_marks in walk_by_events.hpp), in one pass over them.
    template <rule_set Rules>
    static window_marks line_marks(const char* s)
    {
        const auto half = [](const char* t) {
            const __m256i v = load32(t);
            const __m256i next = load32(t + 1);
            const __m256i none = without_row32<Rules>(v);
            const __m256i space = _mm256_cmpeq_epi8(v, byte32(' '));
            const __m256i before_space = _mm256_cmpeq_epi8(next, byte32(' '));
            const __m256i marked_space = _mm256_and_si256(
                space, _mm256_or_si256(_mm256_or_si256(before_space, _mm256_cmpeq_epi8(next, byte32('"'))),
                                       _mm256_cmpeq_epi8(next, byte32('\r'))));
            // The bytes with no mark: no row, and not a marked space.
            const auto unmarked =
                static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_andnot_si256(marked_space, none)));
            const auto dropped =
                static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(space, before_space)));
            return std::pair<std::uint64_t, std::uint64_t>{unmarked, dropped};
        };
        const auto [unmarked_low, dropped_low] = half(s);
        const auto [unmarked_high, dropped_high] = half(s + 32);
        return {~(unmarked_low | unmarked_high << 32), dropped_low | dropped_high << 32};
    }

    // The classes of the 64 bytes from s on, for the walk by masks
    // (walk_by_masks.hpp).
    template <rule_set Rules>
    static window_masks masks(const char* s)
    {
        const __m256i lo = load32(s);
        const __m256i hi = load32(s + 32);
        const auto of = [&](char c) -> std::uint64_t {
            const __m256i b = byte32(c);
            return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, b))) |
                   std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, b)))}
                       << 32;
        };
        window_masks m{};
        m.space = of(' ');
        m.cr = of('\r');
        m.lf = of('\n');
        if constexpr (Rules == rule_set::full)
            m.backslash = of('\\');
        m.apostrophe = of('\'');
        m.backtick = of('`');
        m.full_stop = of('.');
        // The other bytes with a row, straight from their nibble tables.
        const auto outside = [](const __m256i& v) -> std::uint64_t {
            return static_cast<std::uint32_t>(_mm256_movemask_epi8(outside32(v, other_half_bits<Rules>)));
        };
        m.other = ~(outside(lo) | outside(hi) << 32);
        return m;
    }

    // The bytes among the 64 from s on that are c, as a bit mask.
    static std::uint64_t mask_of(const char* s, char c)
    {
        const auto at = [c](const char* t) -> std::uint64_t {
            return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(load32(t), byte32(c))));
        };
        return at(s) | at(s + 32) << 32;
    }

    // The spaces among the 64 bytes from s on, as a bit mask.
    static std::uint64_t spaces(const char* s) { return mask_of(s, ' '); }

    static void copy64(char* out, const char* s)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_and_si256(load32(s), byte32(0x7F)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                            _mm256_and_si256(load32(s + 32), byte32(0x7F)));
    }
};

}  // namespace

template <>
struct window_of<avx2_windows> { using type = avx2_window; };

#endif

template struct window_entries<avx2_windows, rule_set::reduced>;
template struct window_entries<avx2_windows, rule_set::full>;

}  // namespace convert::detail
