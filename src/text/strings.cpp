#include "text/strings.hpp"

namespace text {

std::string& strip_leading(std::string& s, char c)
{
    std::string::size_type n = 0;
    while (n < s.size() && s[n] == c)
        ++n;
    s.erase(0, n);
    return s;
}

std::string& strip_trailing(std::string& s, char c)
{
    std::string::size_type n = s.size();
    while (n > 0 && s[n - 1] == c)
        --n;
    s.resize(n);
    return s;
}

std::string& trim_char(std::string& s, char c)
{
    strip_leading(s, c);
    return strip_trailing(s, c);
}

std::string& upper_case(std::string& s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string field_of(std::string_view s, int n, char d)
{
    // The recursion of the definition, unrolled: each step drops one field
    // and its delimiter (and, for a space, the run of spaces after it).
    for (;;) {
        std::string_view::size_type k = s.find(d);
        if (k == std::string_view::npos)
            return n == 1 ? std::string(s) : std::string();
        if (n <= 1)
            return std::string(s.substr(0, k));
        s.remove_prefix(k + 1);
        if (d == ' ') {
            std::string_view::size_type skip = 0;
            while (skip < s.size() && s[skip] == ' ')
                ++skip;
            s.remove_prefix(skip);
        }
        --n;
    }
}

}  // namespace text
