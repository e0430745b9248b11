// The limits of a line: the longest line that can be read and the string
// space a line's conversion needs.
#include <gtest/gtest.h>

#include "sample.hpp"
#include "support.hpp"

namespace {

using namespace support;
using namespace sample;

// A line of 32767 bytes or more cannot be read; shorter lines end the run
// when the trimmed line, its copy and the result (old and new side by side)
// do not fit in the 58976 bytes left with both files open: a plain line of T
// letters needs 4T - 1, T angle brackets 6T - 2, T double quotes 12T - 5 and
// a full-stop line 2T.
TEST(StringLimits, LongLines)
{
    const std::string spaces(100, ' ');
    const struct {
        const char* title;
        std::string line;
        std::string result;      // when it fits
        const char* message;     // when it does not
        const char* location;
    } cases[] = {
        {"32767 letters", std::string(32767, 'a'), "", "Illegal function call", "0003:0001"},
        {"40000 spaces", std::string(40000, ' '), "", "Illegal function call", "0003:0001"},
        {"32766 letters", std::string(32766, 'a'), "", "Out of string space", "0006:0001"},
        {"14744 letters", std::string(14744, 'a'), std::string(14744, 'a'), nullptr, nullptr},
        {"14745 letters", std::string(14745, 'a'), "", "Out of string space", "0006:0001"},
        {"14744 letters between spaces", spaces + std::string(14744, 'a') + spaces,
         std::string(14744, 'a'), nullptr, nullptr},
        {"9829 angle brackets", std::string(9829, '<'), std::string(2 * 9829, '<'), nullptr, nullptr},
        {"9830 angle brackets", std::string(9830, '<'), "", "Out of string space", "0006:0001"},
        {"4915 double quotes", std::string(4915, '"'), "<169>" + [] {
             std::string r;
             for (int i = 1; i < 4915; ++i)
                 r += "<170>";
             return r;
         }(), nullptr, nullptr},
        {"4916 double quotes", std::string(4916, '"'), "", "Out of string space", "0006:0001"},
        {"a full-stop line of 29488", "." + std::string(29487, 'p'), "", nullptr, nullptr},
        {"a full-stop line of 29489", "." + std::string(29488, 'p'), "", "Out of string space", "0006:0001"},
    };
    std::vector<file_case> runs;
    for (const auto& c : cases) {
        const std::string input = "first\r\n" + c.line + "\r\nlast\r\n";
        const std::string file = "first\r\n" + c.result + "\r\nlast\r\n";
        if (c.message == nullptr)
            runs.push_back({.title = c.title,
                            .args = {"IN.TXT", "OUT.TXT"},
                            .before = {{"IN.TXT", input}},
                            .out = file,
                            .after = {{"IN.TXT", input}, {"OUT.TXT", file}}});
        else
            runs.push_back({.title = c.title,
                            .args = {"IN.TXT", "OUT.TXT"},
                            .before = {{"IN.TXT", input}},
                            .out = "first\r\n",
                            .fatal_message = c.message,
                            .fatal_location = c.location,
                            .status = 1,
                            .after = {{"IN.TXT", input}, {"OUT.TXT", "first\r\n"}}});
    }
    // In place, a failure leaves the input untouched and the lines written
    // so far in the temporary file.
    const std::string input = "first\r\n" + std::string(14745, 'a') + "\r\nlast\r\n";
    runs.push_back({.title = "14745 letters in place",
                    .args = {"IN.TXT"},
                    .before = {{"IN.TXT", input}, {"IN.BAK", "old backup"}},
                    .out = "first\r\n",
                    .fatal_message = "Out of string space",
                    .fatal_location = "0006:0001",
                    .status = 1,
                    .after = {{"IN.TXT", input}, {"IN.BAK", "old backup"}, {"IN.$$$", "first\r\n"}}});
    expect_cases(both_programs, runs);
}

}  // namespace

namespace {

using namespace support;

// A file with Unix line ends is one long line: the line on standard error
// names it and says how to convert the file; a long line with carriage
// returns gets no such hint.
TEST(StringLimits, UnixLineEndsHint)
{
    const struct {
        const char* title;
        std::string text;
        const char* message;
        const char* location;
        std::string err;
    } cases[] = {
        {"out of string space", std::string("ok\r\n") + [] { std::string t; for (int i = 0; i < 400; ++i) t += std::string(70, 'x') + "\n"; return t; }(),
         "Out of string space", "0006:0001",
         "notes.txt: line 2 is too long (Out of string space): it holds line feeds but no carriage "
         "return, so the file has Unix line ends; convert it first: "
         "awk '{ printf \"%s\\r\\n\", $0 }' notes.txt > NOTES.DOS"},
        {"illegal function call", [] { std::string t; for (int i = 0; i < 600; ++i) t += std::string(70, 'y') + "\n"; return t; }(),
         "Illegal function call", "0003:0001",
         "notes.txt: line 1 is too long (Illegal function call): it holds line feeds but no carriage "
         "return, so the file has Unix line ends; convert it first: "
         "awk '{ printf \"%s\\r\\n\", $0 }' notes.txt > NOTES.DOS"},
        {"no line feed, no hint", "a\r\nb\r\n" + std::string(40000, 'z') + "\r\n",
         "Illegal function call", "0003:0001",
         "notes.txt: line 3 is too long (Illegal function call)"},
    };
    for (const program& p : both_programs) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(p.name) + ": " + c.title);
            scratch s;
            write_file(s.at("notes.txt"), c.text);
            const run_result r = run(s, p, {"notes.txt", "out.txt"});
            EXPECT_TRUE(failed_with(r, c.err));
            EXPECT_TRUE(r.out.ends_with(report(c.message, p, c.location))) << visible(r.out);
        }
    }
}

}  // namespace
