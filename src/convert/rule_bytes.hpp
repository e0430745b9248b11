// The sets of bytes the window paths compare with, each made from the rule
// table when compiled, so that a rule is stated once, in rules.hpp. Private
// to src/convert; internal linkage, as in rules.hpp.
#pragma once

#include <array>
#include <cstddef>

#include "convert/rules.hpp"

namespace convert {
namespace {

// The bytes c for which in(c) holds, in order: a list for the window paths
// to compare with one by one.
template <bool (*In)(unsigned)>
constexpr auto bytes_where()
{
    constexpr std::size_t count = [] {
        std::size_t k = 0;
        for (unsigned c = 0; c < 256; ++c)
            k += In(c) ? 1 : 0;
        return k;
    }();
    std::array<unsigned char, count> list{};
    std::size_t k = 0;
    for (unsigned c = 0; c < 256; ++c)
        if (In(c))
            list[k++] = static_cast<unsigned char>(c);
    return list;
}

// The window paths take the control codes by a range: each has a row, and
// those that are not appended as they are append nothing.
template <rule_set Rules>
constexpr bool controls_by_range()
{
    for (unsigned c = 0; c < 32; ++c) {
        const row& r = rows<Rules>.at[c];
        if (!r.has_rule || r.code || r.partner != no_partner)
            return false;
        if (r.alone.length != 0 && (r.alone.length != 1 || r.alone.bytes[0] != static_cast<char>(c)))
            return false;
    }
    return true;
}
static_assert(controls_by_range<rule_set::full>() && controls_by_range<rule_set::reduced>());

template <rule_set Rules>
constexpr bool has_row_above_controls(unsigned c)
{
    return c >= 32 && rows<Rules>.at[c].has_rule;
}

// The bytes from 32 on that have a row: with the control codes, every byte
// that has one (a space, which needs its row only before a space or a double
// quote, is seen to apart).
template <rule_set Rules>
constexpr auto rows_above_controls = bytes_where<&has_row_above_controls<Rules>>();

constexpr bool appended_control(unsigned c)
{
    return c < 32 && rows<rule_set::full>.at[c].alone.length != 0;
}

// The control codes that are appended as they are (tab, line feed, carriage
// return); every other one appends nothing.
constexpr auto appended_controls = bytes_where<&appended_control>();

constexpr bool appended_controls_agree()
{
    for (unsigned c = 0; c < 32; ++c)
        if (rows<rule_set::reduced>.at[c].alone.length != rows<rule_set::full>.at[c].alone.length)
            return false;
    return true;
}
static_assert(appended_controls_agree());

// The one byte from 128 on whose row appends only the byte b (a line end),
// in both rule sets.
constexpr unsigned char byte_that_becomes(char b)
{
    unsigned found = 0, count = 0;
    for (unsigned c = 128; c < 256; ++c) {
        const piece& full = rows<rule_set::full>.at[c].alone;
        const piece& reduced = rows<rule_set::reduced>.at[c].alone;
        if (full.length == 1 && full.bytes[0] == b && reduced.length == 1 && reduced.bytes[0] == b) {
            found = c;
            ++count;
        }
    }
    return count == 1 ? static_cast<unsigned char>(found) : 0;
}

}  // namespace
}  // namespace convert
