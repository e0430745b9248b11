// The line converter: one line of plain text to one line of tagged text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace convert {

// The reduced rule set is that of temp; the full one adds the backslash codes
// of kaldor. Each program picks its rule set when it is compiled.
enum class rule_set { reduced, full };

// Converts line into result (which is cleared first) and returns the string
// memory the conversion needs at its peak: the trimmed line, a second copy of
// it, and the old and new result side by side during the last append. The
// caller compares this with the string memory it has left.
template <rule_set Rules>
std::size_t convert_line(std::string_view line, std::string& result);

// The room convert_into needs for a line of n bytes: a rule appends at most
// five bytes for each byte it consumes, and the rest lets the converter store
// whole words.
constexpr std::size_t result_room(std::size_t n) { return 5 * n + 32; }

// convert_line into out, which has room for result_room(line.size()) bytes;
// length receives the length of the result.
template <rule_set Rules>
std::size_t convert_into(std::string_view line, char* out, std::size_t& length);

// The bytes past the end of its line that convert_padded may read; what
// they hold does not matter.
constexpr std::size_t input_slack = 16;

// convert_into for a line that is followed by input_slack readable bytes:
// the converter reads whole windows without copying the line first. breaks
// tells whether the result holds a carriage return or a line feed.
template <rule_set Rules>
std::size_t convert_padded(std::string_view line, char* out, std::size_t& length, bool& breaks);

extern template std::size_t convert_padded<rule_set::reduced>(std::string_view, char*, std::size_t&, bool&);
extern template std::size_t convert_padded<rule_set::full>(std::string_view, char*, std::size_t&, bool&);
extern template std::size_t convert_into<rule_set::reduced>(std::string_view, char*, std::size_t&);
extern template std::size_t convert_into<rule_set::full>(std::string_view, char*, std::size_t&);
extern template std::size_t convert_line<rule_set::reduced>(std::string_view, std::string&);
extern template std::size_t convert_line<rule_set::full>(std::string_view, std::string&);

}  // namespace convert
