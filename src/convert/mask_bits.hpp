// The bit arithmetic of the walk by masks (walk_by_masks.hpp) over the
// 64-bit masks of a window, a bit for each byte. Private to src/convert;
// internal linkage, as in rules.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace convert {
namespace {

// The backslashes that start a code, from a mask of backslashes whose first
// is not consumed by one before it: the first of each run, the third, and so
// on. escaped gets the bytes they consume (within the window). The same
// splits a run of backticks or apostrophes into pairs.
inline std::uint64_t pair_starts(std::uint64_t run_bytes, std::uint64_t& second)
{
    constexpr std::uint64_t odd_bits = 0xAAAAAAAAAAAAAAAAull;
    const std::uint64_t m = (((run_bytes << 1) | odd_bits) - run_bytes) ^ odd_bits;
    second = m ^ run_bytes;
    return m & run_bytes;
}

// The bits from bit on of a mask that starts at a run of its own.
inline std::uint64_t run_from(std::uint64_t bytes, std::uint64_t starts)
{
    return bytes & ~(bytes + (starts & bytes));
}

// The bytes the walk by masks looks for right after a window.
constexpr unsigned char looked_after[] = {' ', '\r', '\n', '\'', '`'};

constexpr unsigned after_bit_of(unsigned char c)
{
    unsigned k = 0;
    while (looked_after[k] != c)
        ++k;
    return k;
}

// For each byte that may follow a window, a mask for each byte of
// looked_after, with bit 63 set where it is that byte: or'ed into a mask
// shifted right by one, it costs one load, where a flag shifted into place
// takes three steps. (A comparison the compiler makes a branch, and whether
// the next byte is a space cannot be foretold.)
struct after_row {
    std::uint64_t is[std::size(looked_after)];
};

struct after_rows_table {
    after_row at[256];
};

constexpr after_rows_table make_after_rows()
{
    after_rows_table t{};
    for (unsigned k = 0; k < std::size(looked_after); ++k)
        t.at[looked_after[k]].is[k] = std::uint64_t{1} << 63;
    return t;
}

constexpr after_rows_table after_rows = make_after_rows();

// Bit 63 set when the byte after the window, after, is C (one of
// looked_after).
template <unsigned char C>
std::uint64_t after_is(unsigned after)
{
    return after_rows.at[after].is[after_bit_of(C)];
}

inline std::uint64_t below(std::size_t bit)
{
    return bit >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bit) - 1;
}

}  // namespace
}  // namespace convert
