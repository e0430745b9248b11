// Shows a byte string with every byte outside 32..126 as {xx} in upper-case
// hex, so that a failing case can be read.
#pragma once

#include <string>
#include <string_view>

inline std::string shown(std::string_view s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string r;
    for (char ch : s) {
        const unsigned c = static_cast<unsigned char>(ch);
        if (c >= 32 && c <= 126) {
            r += ch;
        } else {
            r += '{';
            r += hex[c >> 4];
            r += hex[c & 15];
            r += '}';
        }
    }
    return r;
}
