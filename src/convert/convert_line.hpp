// The line converter: one line of plain text to one line of tagged text.
#pragma once

#include <cstddef>
#include <string_view>

namespace convert {

// The reduced rule set is that of temp; the full one adds the backslash codes
// of kaldor. Each program picks its rule set when it is compiled.
enum class rule_set { reduced, full };

// What the caller of convert_line needs to know of a converted line.
struct converted {
    std::size_t length = 0;  // bytes of the result
    // The string memory the conversion needs at its peak: the trimmed line,
    // a second copy of it, and the old and new result side by side during
    // the last append. The caller compares it with the memory it has left.
    std::size_t memory = 0;
    bool breaks = false;  // the result holds a carriage return or a line feed
};

// The bytes past the end of its line that convert_line may read; what they
// hold does not matter.
constexpr std::size_t input_slack = 64;

// The room the result of a line of n bytes needs: a rule appends at most five
// bytes for each byte it consumes, and the rest lets the converter store
// 64 bytes at a time.
constexpr std::size_t result_room(std::size_t n) { return 5 * n + 64; }

// The ways through a line: byte by byte, or in windows of 64 bytes (SSE2 or
// AVX2). All give the same bytes. The programs leave the choice to the
// converter, which takes the fastest one that the processor runs; the tests
// name each path.
enum class path { fastest, plain, sse2, avx2 };

// True when the processor running the program can take that path.
bool path_runs_here(path how);

// Converts line into out, which has room for result_room(line.size())
// bytes. input_slack readable bytes follow the line.
template <rule_set Rules>
converted convert_line(std::string_view line, char* out, path how = path::fastest);

extern template converted convert_line<rule_set::reduced>(std::string_view, char*, path);
extern template converted convert_line<rule_set::full>(std::string_view, char*, path);

}  // namespace convert
