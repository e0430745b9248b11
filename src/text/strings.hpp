// String routines on byte strings.
//
// A byte string is a std::string used as a plain sequence of 8-bit codes:
// std::string compares through char_traits<char>, which orders bytes as
// unsigned codes, and nothing here looks at a byte through a signed char.
#pragma once

#include <string>
#include <string_view>

namespace text {

// Removes every leading occurrence of c from s itself and returns s.
std::string& strip_leading(std::string& s, char c);

// Removes every trailing occurrence of c from s itself and returns s.
std::string& strip_trailing(std::string& s, char c);

// strip_leading, then strip_trailing, both on s itself; returns s.
std::string& trim_char(std::string& s, char c);

// The n-th field (counted from 1) of s split at the delimiter d. Only the first
// n - 1 delimiters count. With a space as the delimiter, a run of spaces after a
// field separates like one space. Fields past the last are empty.
std::string field_of(std::string_view s, int n, char d);

// Upper-cases the letters a to z of s itself and returns s; no other byte
// changes.
std::string& upper_case(std::string& s);

// A name as it can be pasted back into a shell: as it is where every byte
// is one of A-Z a-z 0-9 and %+,-./:=@_; else in single quotes, each ' as
// '\''; where it holds a control byte (below 32, or 127), as $'...' with
// that byte as \NNN (octal), each \ as \\ and each ' as \'. An empty
// name is ''.
std::string shell_quoted(std::string_view name);

// The byte as an unsigned code, 0 to 255.
constexpr unsigned code_of(char c) { return static_cast<unsigned char>(c); }

}  // namespace text
