// Fuzz target for the line converter: the whole input is one line, converted
// with both rule sets on every path and compared with a plain
// reference that follows the rule table one position at a time and keeps
// every appended piece.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "convert/convert_line.hpp"
#include "reference/as_program.hpp"
#include "reference/convert_reference.hpp"

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_convert: %s\n", what);
        std::abort();
    }
}

using reference::converted;

// One path, as the programs convert (tests/reference/as_program.hpp, shared
// with the unit tests); the slack is filled with filler, whose bytes repeat.
template <convert::rule_set Rules>
converted run_on(convert::path how, std::string_view line, std::string_view filler, bool& breaks)
{
    converted out;
    const convert::converted c = as_program::convert_line<Rules>(how, line, filler, out.result);
    check(c.length <= convert::result_room(line.size()), "the result is longer than its room");
    breaks = c.breaks;
    out.memory = c.memory;
    return out;
}

// Every path that runs here (plain, SSE2, AVX2) and the one the programs
// take, each with slack of the line's own bytes and of bytes that have rules:
// all must agree, and tell rightly whether the result holds a line break.
template <convert::rule_set Rules>
converted run(std::string_view line)
{
    static const char rules[] = " \"\\<'`\r\n\0 \\  \"''";
    const std::string_view fillers[] = {line.empty() ? std::string_view("\"") : line,
                                        std::string_view(rules, sizeof rules - 1)};
    bool breaks = false;
    const converted out = run_on<Rules>(convert::path::fastest, line, fillers[0], breaks);
    check(breaks == (out.result.find_first_of("\r\n") != std::string::npos),
          "the converter tells wrongly whether the result holds a line break");
    for (convert::path how : convert::every_path) {
        if (!convert::path_runs_here(how))
            continue;
        for (std::string_view filler : fillers) {
            bool path_breaks = false;
            const converted got = run_on<Rules>(how, line, filler, path_breaks);
            check(got.result == out.result && got.memory == out.memory && path_breaks == breaks,
                  "two paths of the converter differ");
        }
    }
    return out;
}

void check_result(std::string_view line, const converted& got, const converted& want)
{
    check(got.result == want.result, "the result differs from the reference");
    check(got.memory == want.memory, "the string memory figure differs from the reference");

    std::size_t low_in = 0;  // bytes 128 to 159 that become control codes
    for (char c : line) {
        const unsigned u = static_cast<unsigned char>(c);
        low_in += u >= 128 && u < 160 && u != 137 && u != 138 && u != 141;
    }
    std::size_t low_out = 0;
    for (char c : got.result) {
        const unsigned u = static_cast<unsigned char>(c);
        check(u < 128, "a result byte has bit 7 set");
        low_out += u < 32 && u != 9 && u != 10 && u != 13;
    }
    check(low_out <= low_in, "a control code that no high byte accounts for");
    check(got.result.size() <= 5 * line.size(), "the result is more than five times the line");
    check(got.memory >= got.result.size(), "the memory figure is below the result");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::string_view line(reinterpret_cast<const char*>(bytes), size);
    const converted reduced = run<convert::rule_set::reduced>(line);
    const converted full = run<convert::rule_set::full>(line);
    check_result(line, reduced, reference::convert(line, false));
    check_result(line, full, reference::convert(line, true));

    if (line.find('\\') == std::string_view::npos)
        check(reduced.result == full.result && reduced.memory == full.memory,
              "the rule sets differ on a line without a backslash");

    const std::size_t first = line.find_first_not_of(' ');
    if (first != std::string_view::npos && line[first] == '.') {
        const std::size_t last = line.find_last_not_of(' ');
        const std::size_t t = last - first + 1;
        check(reduced.result.empty() && full.result.empty(), "a full-stop line is not empty");
        check(reduced.memory == 2 * t && full.memory == 2 * t, "a full-stop line needs more than its copies");
    }
    return 0;
}
