// The entries of a window path (paths.hpp), made in the path's own file from
// its Window, so that each file gets them from one template:
//
//   template <> struct window_of<avx2_windows> { using type = avx2_window; };
//   template struct window_entries<avx2_windows, rule_set::reduced>;
//   template struct window_entries<avx2_windows, rule_set::full>;
//
// the first only where the compiler could build the path. Private to
// src/convert.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <type_traits>

#include "convert/line_windows.hpp"
#include "convert/paths.hpp"
#include "convert/walk_by_masks.hpp"

namespace convert::detail {

// The Window of a path (see convert_windows in line_windows.hpp and the
// walks over lines): void, unless the path's file was compiled for the
// path's instructions and says which.
template <class Path>
struct window_of {
    using type = void;
};

template <class Path, rule_set Rules>
const bool window_entries<Path, Rules>::compiled = !std::is_void_v<typename window_of<Path>::type>;

template <class Path, rule_set Rules>
char* window_entries<Path, Rules>::convert(const char* s, std::size_t n, std::size_t p, char* out,
                                          std::size_t& last, bool& breaks)
{
    using Window = typename window_of<Path>::type;
    if constexpr (std::is_void_v<Window>) {
        std::abort();  // never called: path_runs_here says no
    } else {
        writer w{out, last, breaks};
        convert_windows<Rules, Window>(s, n, p, w);
        last = w.last;
        breaks = w.breaks;
        return w.out;
    }
}

template <class Path, rule_set Rules>
lines_converted window_entries<Path, Rules>::convert_lines(const char* s, std::size_t n, char* out,
                                                         std::size_t out_stop, std::size_t longest,
                                                         line_feeds& feeds)
{
    using Window = typename window_of<Path>::type;
    if constexpr (std::is_void_v<Window>)
        std::abort();  // never called: path_runs_here says no
    else
        return convert_lines_masks<Rules, Window>(s, n, out, out_stop, longest, feeds);
}

}  // namespace convert::detail
