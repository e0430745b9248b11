// What the AVX-512 path builds on: the one place that includes the
// intrinsics, and the loads, byte constants, comparisons and permutes of
// 64-byte vectors. KALDOR_CONVERT_AVX512 tells whether the path is compiled
// at all: for the instructions (BW, VBMI, VBMI2 and BMI2) where the compiler
// has them, or against their portable forms for the tests
// (avx512_intrinsics.hpp); without either this holds nothing.
// Private to windows_avx512.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

#include "convert/avx512_intrinsics.hpp"
#define KALDOR_CONVERT_AVX512 KALDOR_AVX512_KERNEL

#include "convert/avx512_layout.hpp"

#if KALDOR_CONVERT_AVX512

namespace convert::detail {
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
#if !KALDOR_AVX512_EMULATED  // the portable type fits no vector register
    asm("" : "+v"(v));
#endif
    return v;
}

__m512i table64(const byte_table64& t) { return _mm512_load_si512(t.at); }

// The bytes of v that are C.
template <int C>
std::uint64_t equal(__m512i v)
{
    return _mm512_cmpeq_epi8_mask(v, byte64<C>());
}

// The bytes of v that are any of those in List.
template <const auto& List>
std::uint64_t any_of(__m512i v)
{
    return [&]<std::size_t... k>(std::index_sequence<k...>) {
        return (equal<List[k]>(v) | ...);
    }(std::make_index_sequence<std::size(List)>{});
}

// The bytes of table at the places index gives (its low six bits). The
// zeroing form with every bit of the mask set is the plain instruction; the
// plain intrinsic reads an undefined register that GCC 12 warns of.
__m512i permute(__m512i index, __m512i table) { return _mm512_maskz_permutexvar_epi8(~std::uint64_t{0}, index, table); }

}  // namespace
}  // namespace convert::detail

#endif
