/*
 * Edits, splits and quotes byte strings without regard to the locale. The strip, trim and
 * upper-case routines change the caller's string and return a reference to it, while field_of and
 * shell_quoted read a view and build a new string.
 */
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
        // Field 2 of "a  b" at a space: the first pass drops "a" and one space, this skips the
        // other, and the next pass finds no delimiter with n at 1 and returns "b".
        if (d == ' ') {
            std::string_view::size_type skip = 0;
            while (skip < s.size() && s[skip] == ' ')
                ++skip;
            s.remove_prefix(skip);
        }
        --n;
    }
}

namespace {

bool plain_in_shell(unsigned c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("%+,-./:=@_").find(static_cast<char>(c)) != std::string_view::npos;
}

bool control_byte(unsigned c) { return c < 32 || c == 127; }

}  // namespace

std::string shell_quoted(std::string_view name)
{
    // An empty name would vanish from a command line, so it counts as not plain and gets quotes.
    bool plain = !name.empty();
    bool control = false;
    for (const char ch : name) {
        plain = plain && plain_in_shell(code_of(ch));
        control = control || control_byte(code_of(ch));
    }
    if (plain)
        return std::string(name);
    std::string quoted = control ? "$'" : "'";
    for (const char ch : name) {
        const unsigned c = code_of(ch);
        if (control && control_byte(c)) {
            // Three digits in every case, so that a digit following in the name is not read as
            // part of the code: byte 10 gives \012.
            const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)),
                                  static_cast<char>('0' + ((c >> 3) & 7)),
                                  static_cast<char>('0' + (c & 7))};
            quoted.append(octal, sizeof octal);
        } else if (ch == '\'') {
            // Plain single quotes know no escape inside, so they are closed, an escaped quote is
            // added, and they are opened again.
            quoted += control ? "\\'" : "'\\''";
        } else if (control && ch == '\\') {
            quoted += "\\\\";
        } else {
            quoted += ch;
        }
    }
    quoted += '\'';
    return quoted;
}

}  // namespace text
