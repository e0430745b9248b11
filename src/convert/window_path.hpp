// The entries of a window path, made in the path's own file from its
// Window (see convert_windows in line_windows.hpp and the walks over lines),
// so that each file gets them from one template. Private to src/convert;
// internal linkage, as in rules.hpp.
#pragma once

#include <cstddef>

#include "convert/line_windows.hpp"
#include "convert/paths.hpp"
#include "convert/walk_by_masks.hpp"

namespace convert::detail {
namespace {

template <rule_set Rules, class Window>
char* convert_in_windows(const char* s, std::size_t n, std::size_t p, char* out, std::size_t& last,
                         bool& breaks)
{
    writer w{out, last, breaks};
    convert_windows<Rules, Window>(s, n, p, w);
    last = w.last;
    breaks = w.breaks;
    return w.out;
}

template <rule_set Rules, class Window>
lines_converted convert_lines_in_windows(const char* s, std::size_t n, char* out, std::size_t out_stop,
                                         std::size_t longest, line_feeds& feeds)
{
    return convert_lines_masks<Rules, Window>(s, n, out, out_stop, longest, feeds);
}

// The path of Window, compiled for this processor family.
template <class Window>
constexpr window_path compiled_path()
{
    return window_path{
        true,
        {&convert_in_windows<rule_set::reduced, Window>, &convert_lines_in_windows<rule_set::reduced, Window>},
        {&convert_in_windows<rule_set::full, Window>, &convert_lines_in_windows<rule_set::full, Window>},
    };
}

// A path the compiler could not build here: path_runs_here says no, and
// nothing calls its entries.
constexpr window_path path_not_compiled{false, {}, {}};

}  // namespace
}  // namespace convert::detail
