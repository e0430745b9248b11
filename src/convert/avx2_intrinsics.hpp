// The intrinsics of the AVX2 path, for windows_avx2.cpp alone: the
// compiler's own where that file is compiled for AVX2, or, configured with
// KALDOR_EMULATE_AVX2, SIMD Everywhere's portable forms of the same names
// for the machine's baseline (as avx512_intrinsics.hpp does for the AVX-512
// path, for the tests only).
//
// KALDOR_AVX2_KERNEL is 1 where the path is compiled at all, and
// KALDOR_AVX2_EMULATED 1 where it is compiled against the portable forms.
// Private to src/convert.
#pragma once

#if defined(KALDOR_EMULATE_AVX2)

#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx2.h>

#define KALDOR_AVX2_KERNEL 1
#define KALDOR_AVX2_EMULATED 1

#elif defined(__AVX2__) && defined(__BMI2__)

#include <immintrin.h>

#define KALDOR_AVX2_KERNEL 1
#define KALDOR_AVX2_EMULATED 0

#else

#define KALDOR_AVX2_KERNEL 0
#define KALDOR_AVX2_EMULATED 0

#endif
