// The converter copies runs of plain bytes many at a time and stops at the
// bytes that need a rule; these tests put every such byte, and every pair
// that a rule looks at, at every position of lines of many lengths, so that
// each one falls at the start, the inside and the end of a run, of a line's
// last few bytes, and of lines shorter than a run. The result and the string
// memory are compared with a plain reading of the rule table.
#include "convert/convert_line.hpp"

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
    std::string out;
    const reference::converted temp = reference::convert(line, false);
    EXPECT_EQ(convert::convert_line<rule_set::reduced>(line, out), temp.memory) << shown(line);
    EXPECT_EQ(out, temp.result) << "temp: " << shown(line);
    const reference::converted kaldor = reference::convert(line, true);
    EXPECT_EQ(convert::convert_line<rule_set::full>(line, out), kaldor.memory) << shown(line);
    EXPECT_EQ(out, kaldor.result) << "kaldor: " << shown(line);

    // Straight from a line with slack behind it, as the programs convert;
    // the slack is of bytes that would need rules.
    std::string padded = line;
    padded.append(convert::input_slack, '"');
    std::string room(convert::result_room(line.size()), '\0');
    std::size_t length = 0;
    bool breaks = false;
    const std::string_view view(padded.data(), line.size());
    EXPECT_EQ(convert::convert_padded<rule_set::full>(view, room.data(), length, breaks), kaldor.memory);
    EXPECT_EQ(room.substr(0, length), kaldor.result) << "kaldor, padded: " << shown(line);
    EXPECT_EQ(breaks, kaldor.result.find_first_of("\r\n") != std::string::npos) << shown(line);
    EXPECT_EQ(convert::convert_padded<rule_set::reduced>(view, room.data(), length, breaks), temp.memory);
    EXPECT_EQ(room.substr(0, length), temp.result) << "temp, padded: " << shown(line);
    EXPECT_EQ(breaks, temp.result.find_first_of("\r\n") != std::string::npos) << shown(line);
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
    for (const std::string& piece : pieces) {
        for (std::size_t length = 1; length <= 40; ++length) {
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
    // A second rule right after the first, within the same run or the next.
    for (const std::string& a : pieces) {
        for (const std::string& b : pieces) {
            for (std::size_t gap = 0; gap <= 18; ++gap) {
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
        for (std::size_t length : {15u, 16u, 17u, 31u, 32u, 33u, 100u}) {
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
