// The converter copies runs of plain bytes many at a time and stops at the
// bytes that need a rule, in windows of 16 bytes (SSE2) or 32 (AVX2) gathered
// into masks of 64; these tests put every such byte, and every pair
// that a rule looks at, at every position of lines of many lengths, so that
// each one falls at the start, the inside and the end of a run, of a line's
// last few bytes, and of lines shorter than a run. The result and the string
// memory are compared with a plain reading of the rule table.
#include "convert/convert_line.hpp"

#include "convert_support.hpp"
#include "reference/convert_reference.hpp"
#include "shown.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace {

using convert::rule_set;

void expect_as_reference(const std::string& line)
{
    // Every path, from a line with slack behind it of bytes that would need
    // rules and of plain ones, as the programs convert (convert_support.hpp).
    const reference::converted temp = reference::convert(line, false);
    const conversion reduced = convert_text<rule_set::reduced>(line);
    EXPECT_EQ(reduced.memory, temp.memory) << shown(line);
    EXPECT_EQ(reduced.result, temp.result) << "temp: " << shown(line);
    EXPECT_EQ(reduced.breaks, temp.result.find_first_of("\r\n") != std::string::npos) << shown(line);
    const reference::converted kaldor = reference::convert(line, true);
    const conversion full = convert_text<rule_set::full>(line);
    EXPECT_EQ(full.memory, kaldor.memory) << shown(line);
    EXPECT_EQ(full.result, kaldor.result) << "kaldor: " << shown(line);
    EXPECT_EQ(full.breaks, kaldor.result.find_first_of("\r\n") != std::string::npos) << shown(line);
}

// Everything a rule looks at, alone and in the pairs that matter.
const std::vector<std::string> pieces = {
    "\"", "'", "`", "''", "``", "'`", "<", ">", "\\", "\\\\", "\\B", "\\b", "\\I", "\\i",
    "\\M12", "\\T", "\\x", "\\\"", " ", "  ", "   ", " \"", "  \"", "\t", "\r", "\n", "\x01",
    "\x1a", std::string(1, '\0'), "\x7f", "\x80", "\xa0", "\xa2", "\xbc", "\xdc", "\xff",
    "\x8d", "\x8a", " \xa0", "\xa0 ",
};

TEST(ConvertWindows, EveryPieceAtEveryPlaceOfLinesOfManyLengths)
{
    // Up to 40, and around the ends of the first and second 64-byte masks.
    std::vector<std::size_t> lengths;
    for (std::size_t length = 1; length <= 40; ++length)
        lengths.push_back(length);
    for (std::size_t length : {62u, 63u, 64u, 65u, 66u, 127u, 128u, 129u})
        lengths.push_back(length);
    for (const std::string& piece : pieces) {
        for (std::size_t length : lengths) {
            for (std::size_t at = 0; at <= length; ++at) {
                std::string line(length, 'x');
                for (std::size_t i = 0; i < length; i += 5)
                    line[i] = 'a' + static_cast<char>(i % 26);  // not all one byte
                line.insert(at, piece);
                expect_as_reference(line);
                line.insert(0, 1, ' ');
                line.push_back(' ');
                expect_as_reference(line);
                if (testing::Test::HasFailure())
                    return;
            }
        }
    }
}

TEST(ConvertWindows, TwoPiecesAtEveryDistance)
{
    // A second rule right after the first, within the same run or the next,
    // and across the end of a vector and of a 64-byte mask.
    std::vector<std::size_t> gaps;
    for (std::size_t gap = 0; gap <= 18; ++gap)
        gaps.push_back(gap);
    for (std::size_t gap : {30u, 31u, 32u, 33u, 62u, 63u, 64u, 65u})
        gaps.push_back(gap);
    for (const std::string& a : pieces) {
        for (const std::string& b : pieces) {
            for (std::size_t gap : gaps) {
                std::string line = a;
                line.append(gap, 'y');
                line += b;
                expect_as_reference(line);
                line.insert(0, "ab");
                line += "cd";
                expect_as_reference(line);
                if (testing::Test::HasFailure())
                    return;
            }
        }
    }
}

TEST(ConvertWindows, LongLinesOfOneByte)
{
    // Runs longer than many windows, of every byte value.
    for (unsigned c = 0; c < 256; ++c) {
        for (std::size_t length : {15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 100u, 129u}) {
            std::string line(length, static_cast<char>(c));
            expect_as_reference(line);
            line.insert(0, 1, 'q');
            line.push_back('q');
            expect_as_reference(line);
        }
        if (testing::Test::HasFailure())
            return;
    }
}

}  // namespace

TEST(ConvertWindows, SpaceRunsOfEveryLengthAcrossTheWindows)
{
    // A run of spaces is taken at once, up to the end of its window: runs of
    // every length up to past a whole window, starting at every place of the
    // first two, before a plain byte, a double quote or a rule byte.
    for (std::size_t run = 2; run <= 70; ++run) {
        for (std::size_t at = 1; at <= 130; ++at) {
            for (const char* after : {"z", "\"", "\"q", "<", "``", "\\B"}) {
                std::string line(at, 'w');
                line.append(run, ' ');
                line += after;
                line += "end";
                expect_as_reference(line);
                if (testing::Test::HasFailure())
                    return;
            }
        }
    }
}
