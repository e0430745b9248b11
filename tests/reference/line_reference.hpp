// The reading rules, one byte at a time, for the tests and the fuzz target to
// compare the line reader with.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/line_reader.hpp"

namespace reference {

// The lines before a too-long one, end to end in one string (stretched data
// has thousands of lines, and one allocation each slows the run down).
struct expected {
    std::string bytes;
    std::vector<std::size_t> ends;  // where each line ends in bytes
    bool too_long = false;          // the next line reaches the limit

    std::size_t count() const { return ends.size(); }
    std::string_view line(std::size_t n) const
    {
        const std::size_t from = n == 0 ? 0 : ends[n - 1];
        return std::string_view(bytes).substr(from, ends[n] - from);
    }
};

// The reading rules, one byte at a time: nothing from the first Ctrl-Z on; a
// carriage return ends the line unless the raw byte before it, within the
// line, is a line feed; one line feed directly after a line end is taken with
// it; NUL bytes are dropped; the last line needs no terminator.
inline expected reference_lines(std::string_view data)
{
    expected e;
    e.bytes.reserve(data.size());
    const std::size_t eof = data.find('\x1a');
    if (eof != std::string_view::npos)
        data = data.substr(0, eof);
    std::size_t i = 0;
    bool after_cr = false;
    for (;;) {
        if (after_cr && i < data.size() && data[i] == '\n')
            ++i;
        after_cr = false;
        if (i >= data.size())
            break;
        const std::size_t start = i;
        const std::size_t line_start = e.bytes.size();
        for (; i < data.size(); ++i) {
            const char c = data[i];
            if (c == '\r' && !(i > start && data[i - 1] == '\n')) {
                ++i;
                after_cr = true;
                break;
            }
            if (c != '\0')
                e.bytes.push_back(c);
        }
        if (e.bytes.size() - line_start >= runtime::line_limit) {
            e.bytes.resize(line_start);
            e.too_long = true;
            break;
        }
        e.ends.push_back(e.bytes.size());
    }
    return e;
}

}  // namespace reference
