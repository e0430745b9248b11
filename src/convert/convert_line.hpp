// The line converter: one line of plain text to one line of tagged text.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The ways through a line: byte by byte, or in windows of 64 bytes (SSE2,
// AVX2, or AVX-512 with its byte instructions). All give the same bytes. The
// programs leave the choice to the converter, which takes the fastest one
// that the processor runs; the tests name each path.
enum class path { fastest, plain, sse2, avx2, avx512 };

// Every path but fastest, for the tests to run each one the processor can.
constexpr path every_path[] = {path::plain, path::sse2, path::avx2, path::avx512};

// True when the processor running the program can take that path.
bool path_runs_here(path how);

// Converts line into out, which has room for result_room(line.size())
// bytes. input_slack readable bytes follow the line.
template <rule_set Rules>
converted convert_line(std::string_view line, char* out, path how = path::fastest);

extern template converted convert_line<rule_set::reduced>(std::string_view, char*, path);
extern template converted convert_line<rule_set::full>(std::string_view, char*, path);

// What convert_lines did: the bytes of the text it took, whole lines with
// their carriage return and line feed, and the bytes of their result.
// stopped: it stopped at the start of a line that the per-line path must
// convert (or that did not end within the text); otherwise the text was
// used up at a line end, or the result reached out_stop.
struct lines_converted {
    std::size_t consumed = 0;
    std::size_t produced = 0;
    bool stopped = false;
};

// The line feeds inside the lines convert_lines converted, the pieces of
// byte 8A, by their offsets in out, in order: the echo shows each as a line
// end, as it shows the line feeds of a line converted on its own.
struct line_feeds {
    static constexpr std::size_t room = 256;
    std::uint32_t at[room];
    std::size_t count = 0;
};

// Converts the lines at the start of text, each ended by a carriage return
// and a line feed, into out, each result followed by a carriage return and
// a line feed: the bytes convert_line gives line by line, in one walk. It
// stops at the first line that holds a NUL, a Ctrl-Z, a line feed of its
// own, a carriage return without a line feed, or a byte that becomes a
// carriage return, at a line longer than longest, and after the line whose
// result reaches out_stop bytes. A line with a byte that becomes a line feed
// is converted where the walk can note that line feed in feeds, and stopped
// at otherwise: where feeds is full, on the plain path, and in the last lines
// of text and those near out_stop. out has room for result_room(text.size())
// bytes, at most 4 GiB; input_slack readable bytes follow text.
template <rule_set Rules>
lines_converted convert_lines(std::string_view text, char* out, std::size_t out_stop,
                              std::size_t longest, line_feeds& feeds, path how = path::fastest);

extern template lines_converted convert_lines<rule_set::reduced>(std::string_view, char*, std::size_t,
                                                                 std::size_t, line_feeds&, path);
extern template lines_converted convert_lines<rule_set::full>(std::string_view, char*, std::size_t,
                                                              std::size_t, line_feeds&, path);

}  // namespace convert
