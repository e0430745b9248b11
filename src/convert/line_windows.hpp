// The walk of one line in windows of 64 bytes, which convert_line takes on
// the SSE2, AVX2 and AVX-512 paths, each with a Window of its own. Private
// to src/convert; internal linkage, as in rules.hpp.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "convert/rules.hpp"

namespace convert {
namespace {

// The window paths. Window::classify(s) gives a bit for each of the 64 bytes
// from s on that needs its row (has_rule, or a space that a space or a double
// quote follows), Window::spaces(s) one for each space among them, and
// Window::copy64(out, s) stores the 64 bytes from s with bit 7 cleared.
// Each window is stored as plain bytes up to its first rule byte, that rule
// is applied, and so on to the end of the window. The plain bytes between
// two rule bytes are fewer than 64, so one copy64 takes them all, without a
// loop whose length would follow the text. Reads up to input_slack bytes
// past n and stores up to 64 bytes past the result.
template <rule_set Rules, class Window>
[[gnu::always_inline]] inline void convert_windows(const char* s, std::size_t n, std::size_t p,
                                                   writer& w)
{
    constexpr std::size_t width = 64;
    static_assert(width <= input_slack);  // the last copy64 starts before n
    while (p < n) {
        const std::size_t base = p;
        const std::size_t rest = n - p;
        std::uint64_t mask = Window::template classify<Rules>(s + p);
        const std::uint64_t spaces = Window::spaces(s + p);
        std::size_t end = p + width;
        if (rest < width) {
            mask &= (std::uint64_t{1} << rest) - 1;  // the bytes past the line do not count
            end = n;
        }
        while (mask != 0) {
            const std::size_t at = base + static_cast<std::size_t>(std::countr_zero(mask));
            Window::copy64(w.out, s + p);  // the plain bytes before it
            w.out += at - p;
            w.last = at != p ? 1 : w.last;
            mask &= mask - 1;
            const row& r = rows<Rules>.at[code_at(s, at)];
            if constexpr (Rules == rule_set::full) {
                // A backslash code consumes a number of bytes that only its
                // own loop finds; the other rows consume one byte or two.
                if (r.code) [[unlikely]] {
                    p = apply_row<Rules>(s, n, at, w);
                    const std::size_t done = p - base;
                    mask = done >= width ? 0 : mask & (~std::uint64_t{0} << done);
                    continue;
                }
            }
            const unsigned next = code_at(s, at + 1) | (at + 1 < n ? 0 : past_the_end);
            const bool paired = next == r.partner;
            put(w, (&r.alone)[paired]);
            // A run of spaces is taken at once: every space of it but the
            // last appends nothing. The last is then a plain byte, or a space
            // before a double quote, which keeps its mark; a run that goes on
            // past the window stops at the window's last byte, whose mark
            // tells the rest. For any other byte the run is empty. (The top
            // bit stops a window of nothing but spaces one short of its end,
            // which the next rule byte finishes, and keeps ctz from zero.)
            const std::size_t i = at - base;
            const auto run = static_cast<std::size_t>(
                std::countr_zero(~(spaces >> i) | std::uint64_t{1} << 63));
            const std::size_t extra = run >= 2 ? run - 2 : 0;
            const std::size_t past = paired + extra;  // consumed after its own byte
            p = at + 1 + past;
            // What a rule consumed past its own byte loses its marks, without
            // a branch: whether a byte has its partner, or how long a run of
            // spaces is, cannot be foretold. (What lies past the window is
            // seen to by the next window, which starts at p.)
            mask &= ~((((std::uint64_t{1} << past) - 1) << i) << 1);
        }
        if (p < end) {
            Window::copy64(w.out, s + p);
            w.out += end - p;
            w.last = 1;
            p = end;
        }
    }
}

}  // namespace
}  // namespace convert
