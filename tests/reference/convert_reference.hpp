// A plain reading of the converter's rule table, one position at a time with
// every piece appended on its own, for the tests and the fuzz target to
// compare the converter with.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace reference {

struct converted {
    std::string result;
    std::size_t memory = 0;  // 2*T + R + (R - last piece)
};

// One line under the reduced rule set, or the full one (backslash codes).
inline converted convert(std::string_view line, bool backslash_codes)
{
    std::size_t first = 0, last = line.size();
    while (first < last && line[first] == ' ')
        ++first;
    while (last > first && line[last - 1] == ' ')
        --last;
    const std::string_view s = line.substr(first, last - first);
    converted out;
    if (!s.empty() && s[0] == '.') {
        out.memory = 2 * s.size();
        return out;
    }
    std::size_t piece = 0;
    auto add = [&](std::string_view more) {
        out.result += more;
        piece = more.size();
    };
    // The code at position p, or -1 past the end of the line.
    auto at = [&](std::size_t p) { return p < s.size() ? static_cast<int>(static_cast<unsigned char>(s[p])) : -1; };
    std::size_t p = 0;
    while (p < s.size()) {
        const int c = at(p), next = at(p + 1);
        if (c == '\'' || c == '`') {
            if (next == c) {
                add(c == '`' ? "<169>" : "<170>");
                p += 2;
            } else {
                add(std::string(1, static_cast<char>(c)));
                ++p;
            }
        } else if (c == ' ') {
            if (next == ' ') {
                ++p;
            } else if (next == '"') {
                add(" <169>");
                p += 2;
            } else {
                add(" ");
                ++p;
            }
        } else if (c == '"') {
            add(p == 0 ? "<169>" : "<170>");
            ++p;
        } else if (c == '<') {
            add("<<");
            ++p;
        } else if (c == '>') {
            add(">>");
            ++p;
        } else if (backslash_codes && c == '\\') {
            ++p;
            const int k = at(p);
            if (k == -1)
                break;
            ++p;
            if (k == '\\')
                add("\\");
            else if (k == 'B')
                add("<B>");
            else if (k == 'I')
                add("<I>");
            else if (k == 'b' || k == 'i')
                add("<D>");
            else if (std::string_view("#\"!M{T%&").find(static_cast<char>(k)) != std::string_view::npos)
                while (at(p) >= '0' && at(p) <= '9')
                    ++p;
        } else if (c == '\r' || c == '\n' || c == '\t') {
            add(std::string(1, static_cast<char>(c)));
            ++p;
        } else if (c < 32) {
            ++p;
        } else {
            add(std::string(1, static_cast<char>(c & 127)));
            ++p;
        }
    }
    const std::size_t r = out.result.size();
    out.memory = 2 * s.size() + r + (r - piece);
    return out;
}

}  // namespace reference
