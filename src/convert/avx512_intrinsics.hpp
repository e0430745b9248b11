// The intrinsics of the AVX-512 path, for windows_avx512.cpp alone. Where
// that file is compiled for AVX-512 they are the compiler's own. Configured
// with KALDOR_EMULATE_AVX512 they are SIMD Everywhere's portable forms of
// the same names (simde/, Debian libsimde-dev), compiled for the machine's
// baseline, so that the very same kernel runs, and is tested, on a processor
// without AVX-512; the converter then takes the path on any processor. That
// build is slow and for the tests only.
//
// KALDOR_AVX512_KERNEL is 1 where the kernel is compiled at all, and
// KALDOR_AVX512_EMULATED 1 where it is compiled against the portable forms.
// Private to src/convert.
#pragma once

#if defined(KALDOR_EMULATE_AVX512)

#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

#include <cstdint>

#define KALDOR_AVX512_KERNEL 1
#define KALDOR_AVX512_EMULATED 1

// SIMD Everywhere 0.7.4 has every intrinsic the kernel uses but this one
// (VBMI2): the bytes of a whose bit in k is set, in order, then zeros.
#if !defined(_mm512_maskz_compress_epi8)
namespace convert::detail {

inline __m512i _mm512_maskz_compress_epi8(std::uint64_t k, __m512i a)
{
    alignas(64) unsigned char from[64];
    alignas(64) unsigned char kept[64] = {};
    _mm512_store_si512(from, a);
    unsigned n = 0;
    for (unsigned i = 0; i < 64; ++i)
        if ((k >> i) & 1)
            kept[n++] = from[i];
    return _mm512_load_si512(kept);
}

}  // namespace convert::detail
#endif

#elif defined(__AVX512BW__) && defined(__AVX512VBMI__) && defined(__AVX512VBMI2__) && defined(__BMI2__)

#include <immintrin.h>

#define KALDOR_AVX512_KERNEL 1
#define KALDOR_AVX512_EMULATED 0

#else

#define KALDOR_AVX512_KERNEL 0
#define KALDOR_AVX512_EMULATED 0

#endif
