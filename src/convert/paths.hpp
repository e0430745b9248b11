// The window paths of the converter, each in a file of its own so that the
// AVX2 and AVX-512 ones can each be compiled for their instructions alone.
// Private to src/convert.
#pragma once

#include <cstddef>

#include "convert/convert_line.hpp"

namespace convert::detail {

// The entries of a window path for one rule set. convert converts s from p
// to n into out and returns the end of the result (last and breaks as in
// rules.hpp's writer); convert_lines is convert_lines' walk, feeds starting
// empty. Both read up to input_slack bytes past n.
template <rule_set Rules>
struct window_entries {
    char* (*convert)(const char* s, std::size_t n, std::size_t p, char* out, std::size_t& last,
                     bool& breaks);
    lines_converted (*convert_lines)(const char* s, std::size_t n, char* out, std::size_t out_stop,
                                     std::size_t longest, line_feeds& feeds);
};

// A window path: whether it was compiled for this processor family at all,
// and its entries for each rule set, null where it was not.
struct window_path {
    bool compiled;
    window_entries<rule_set::reduced> reduced;
    window_entries<rule_set::full> full;

    template <rule_set Rules>
    constexpr const window_entries<Rules>& of() const
    {
        if constexpr (Rules == rule_set::full)
            return full;
        else
            return reduced;
    }
};

extern const window_path sse2_path;
extern const window_path avx2_path;
extern const window_path avx512_path;

}  // namespace convert::detail
