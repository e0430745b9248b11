// The bytes that matter to the line reader (carriage returns, NULs and
// Ctrl-Z) among 64 bytes at a time, as a bit mask.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace runtime::detail {

// The bytes that matter to the reader among the 64 from s on, as a bit mask.
// Both ways give the same mask; the plain one is for hosts without SSE2 and
// for the tests.
inline std::uint64_t marks_plain(const char* s)
{
    std::uint64_t m = 0;
    for (unsigned i = 0; i < 64; ++i) {
        const char c = s[i];
        m |= std::uint64_t{c == '\r' || c == '\0' || c == 26} << i;
    }
    return m;
}

#if defined(__SSE2__)
inline std::uint64_t marks_sse2(const char* s)
{
    const auto marks16 = [s](unsigned i) -> std::uint64_t {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_setzero_si128())),
                         _mm_cmpeq_epi8(v, _mm_set1_epi8(26)));
        return static_cast<std::uint32_t>(_mm_movemask_epi8(hit));
    };
    return marks16(0) | marks16(16) << 16 | marks16(32) << 32 | marks16(48) << 48;
}
#endif

inline std::uint64_t marks_of(const char* s)
{
#if defined(__SSE2__)
    return marks_sse2(s);
#else
    return marks_plain(s);
#endif
}

// The marks of the 64 bytes of b from at on, those from len on dropped (the
// block has readable bytes past len).
inline std::uint64_t marks_within(const char* b, std::size_t at, std::size_t len)
{
    const std::uint64_t m = marks_of(b + at);
    return len - at < 64 ? m & ((std::uint64_t{1} << (len - at)) - 1) : m;
}

}  // namespace runtime::detail
