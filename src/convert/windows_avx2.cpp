// The converter in windows of thirty-two bytes, two to a 64-byte mask (AVX2).
// This file alone is compiled with -mavx2, where the compiler has it; its
// code runs only once the processor was found to have AVX2.
#include "convert/paths.hpp"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "convert/rules.hpp"

namespace convert::detail {

#if defined(__AVX2__)

const bool avx2_compiled = true;

namespace {

__m256i load32(const char* s) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)); }
__m256i byte32(char c) { return _mm256_set1_epi8(c); }

struct avx2_window {
    // The bytes of the thirty-two from s on that need their row, as a bit mask.
    template <rule_set Rules>
    static std::uint32_t classify32(const char* s)
    {
        const __m256i v = load32(s);
        const __m256i next = load32(s + 1);
        __m256i hit = _mm256_cmpeq_epi8(_mm256_min_epu8(v, byte32(0x1F)), v);  // codes 0 to 31
        hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(v, byte32('"')));
        hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(v, byte32('\'')));
        hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(v, byte32('`')));
        hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(v, byte32('<')));
        hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(v, byte32('>')));
        if constexpr (Rules == rule_set::full)
            hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(v, byte32('\\')));
        // The bytes that become a line feed or a carriage return, to be told.
        hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(v, byte32(static_cast<char>(0x8A))));
        hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(v, byte32(static_cast<char>(0x8D))));
        // A space before a space or a double quote.
        const __m256i spaces = _mm256_and_si256(
            _mm256_cmpeq_epi8(v, byte32(' ')),
            _mm256_or_si256(_mm256_cmpeq_epi8(next, byte32(' ')), _mm256_cmpeq_epi8(next, byte32('"'))));
        hit = _mm256_or_si256(hit, spaces);
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(hit));
    }

    template <rule_set Rules>
    static std::uint64_t classify(const char* s)
    {
        return std::uint64_t{classify32<Rules>(s)} | std::uint64_t{classify32<Rules>(s + 32)} << 32;
    }

    static void copy(char* out, const char* s, std::size_t n)
    {
        std::size_t i = 0;
        do {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                                _mm256_and_si256(load32(s + i), byte32(0x7F)));
            i += 32;
        } while (i < n);
    }
};

}  // namespace

template <rule_set Rules>
char* convert_avx2(const char* s, std::size_t n, std::size_t p, char* out, std::size_t& last,
                   bool& breaks)
{
    writer w{out, last, breaks};
    convert_windows<Rules, avx2_window>(s, n, p, w);
    last = w.last;
    breaks = w.breaks;
    return w.out;
}

#else

const bool avx2_compiled = false;

template <rule_set Rules>
char* convert_avx2(const char*, std::size_t, std::size_t, char* out, std::size_t&, bool&)
{
    return out;  // never called: avx2_compiled is false
}

#endif

template char* convert_avx2<rule_set::reduced>(const char*, std::size_t, std::size_t, char*,
                                               std::size_t&, bool&);
template char* convert_avx2<rule_set::full>(const char*, std::size_t, std::size_t, char*,
                                            std::size_t&, bool&);

}  // namespace convert::detail
