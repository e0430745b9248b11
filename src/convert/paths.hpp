// The window paths of the converter, each in a file of its own so that the
// AVX2 and AVX-512 ones can each be compiled for their instructions alone.
// Private to src/convert.
#pragma once

#include <cstddef>

#include "convert/convert_line.hpp"

namespace convert::detail {

// The window paths, each named by a type of its own.
struct sse2_windows;
struct avx2_windows;
struct avx512_windows;

// The entries of the window path Path for one rule set, which its own file
// instantiates (window_path.hpp). convert converts s
// from p to n into out and returns the end of the result (last and breaks
// as in rules.hpp's writer); convert_lines is the walk of convert_lines,
// feeds starting empty. Both read up to input_slack bytes past n. compiled:
// whether the path was compiled for this processor family at all; where it
// was not, nothing may call the entries.
template <class Path, rule_set Rules>
struct window_entries {
    static const bool compiled;
    static char* convert(const char* s, std::size_t n, std::size_t p, char* out, std::size_t& last,
                         bool& breaks);
    static lines_converted convert_lines(const char* s, std::size_t n, char* out, std::size_t out_stop,
                                         std::size_t longest, line_feeds& feeds);
};

// Whether the AVX2 and AVX-512 paths were compiled against portable forms of
// their intrinsics (KALDOR_EMULATE_AVX2, KALDOR_EMULATE_AVX512, for the
// tests): they then run on any processor.
extern const bool avx2_emulated;
extern const bool avx512_emulated;

}  // namespace convert::detail
