// The window paths of the converter, each in a file of its own so that the
// AVX2 and AVX-512 ones can each be compiled for their instructions alone.
// Private to src/convert.
#pragma once

#include <cstddef>

#include "convert/convert_line.hpp"

namespace convert::detail {

// Converts s from p to n into out and returns the end of the result; last
// and breaks as in rules.hpp's writer. Reads up to input_slack bytes past n.
template <rule_set Rules>
char* convert_sse2(const char* s, std::size_t n, std::size_t p, char* out, std::size_t& last,
                   bool& breaks);
template <rule_set Rules>
char* convert_avx2(const char* s, std::size_t n, std::size_t p, char* out, std::size_t& last,
                   bool& breaks);
template <rule_set Rules>
char* convert_avx512(const char* s, std::size_t n, std::size_t p, char* out, std::size_t& last,
                     bool& breaks);

// The same for whole lines (convert_lines); feeds starts empty.
template <rule_set Rules>
lines_converted convert_lines_sse2(const char* s, std::size_t n, char* out, std::size_t out_stop,
                                   std::size_t longest, line_feeds& feeds);
template <rule_set Rules>
lines_converted convert_lines_avx2(const char* s, std::size_t n, char* out, std::size_t out_stop,
                                   std::size_t longest, line_feeds& feeds);
template <rule_set Rules>
lines_converted convert_lines_avx512(const char* s, std::size_t n, char* out, std::size_t out_stop,
                                     std::size_t longest, line_feeds& feeds);

// Whether each path was compiled for this processor family at all.
extern const bool sse2_compiled;
extern const bool avx2_compiled;
extern const bool avx512_compiled;

// Whether the AVX2 and AVX-512 paths were compiled against portable forms of
// their intrinsics (KALDOR_EMULATE_AVX2, KALDOR_EMULATE_AVX512, for the
// tests): they then run on any processor.
extern const bool avx2_emulated;
extern const bool avx512_emulated;

}  // namespace convert::detail
