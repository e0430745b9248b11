#include "convert/convert_line.hpp"

#include "convert_support.hpp"
#include "shown.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

using namespace std::string_literals;

namespace {

using convert::rule_set;

std::string reduced(std::string_view line) { return convert_text<rule_set::reduced>(line).result; }

std::string full(std::string_view line) { return convert_text<rule_set::full>(line).result; }

struct line_case {
    std::string in;
    std::string temp;    // reduced rule set
    std::string kaldor;  // full rule set
};

// Careful with hex escapes: "\x01" "a" is two bytes, "\x01a" would be one.
const line_case line_cases[] = {
    // The converter's own rules; no backslash, so both rule sets agree.
    {"", "", ""},
    {"   ", "", ""},
    {".PA", "", ""},
    {"  .pa 12", "", ""},
    {".", "", ""},
    {" . x", "", ""},
    {"\t.x", "\t.x", "\t.x"},
    {"x.", "x.", "x."},
    {"  two  spaces  here  ", "two spaces here", "two spaces here"},
    {"a \"quoted\" word", "a <169>quoted<170> word", "a <169>quoted<170> word"},
    {"\"Start", "<169>Start", "<169>Start"},
    {"end\"", "end<170>", "end<170>"},
    {"x\"y", "x<170>y", "x<170>y"},
    {"a \t\"b\"", "a \t<170>b<170>", "a \t<170>b<170>"},
    {" \"  x", "<169> x", "<169> x"},
    {"say ``hi'' now", "say <169>hi<170> now", "say <169>hi<170> now"},
    {"it's", "it's", "it's"},
    {"`tick", "`tick", "`tick"},
    {"''", "<170>", "<170>"},
    {"a < b > c", "a << b >> c", "a << b >> c"},
    {"a<<b", "a<<<<b", "a<<<<b"},
    {"tab\there", "tab\there", "tab\there"},
    {"cr\rlf\nin", "cr\rlf\nin", "cr\rlf\nin"},
    {"ctl\x01x\x1Ay", "ctlxy", "ctlxy"},
    {"soft\xA0space", "soft space", "soft space"},
    {"hi\x8D" "bit", "hi\rbit", "hi\rbit"},
    {"\xBC\xBE\xA2", "<>\"", "<>\""},
    {"caf\xE9", "cafi", "cafi"},
    {"\xA0x", " x", " x"},
    {"\x01 a", " a", " a"},
    {"a \x01 b", "a  b", "a  b"},
    // More of the same rules.
    {"\"\"\"", "<169><170><170>", "<169><170><170>"},
    {"a  \"b", "a <169>b", "a <169>b"},
    {"'''", "<170>'", "<170>'"},
    {"```", "<169>`", "<169>`"},
    {"`'", "`'", "`'"},
    {"a\x01\x1F\x7F", "a\x7F", "a\x7F"},
    {"x\x1B[2Jy", "x[2Jy", "x[2Jy"},
    {" \t ", "\t", "\t"},
    {"a \x01", "a ", "a "},

    // The backslash codes, with temp's result beside kaldor's.
    {"a \\Bbold\\b x", "a \\Bbold\\b x", "a <B>bold<D> x"},
    {"\\Iit\\i", "\\Iit\\i", "<I>it<D>"},
    {"\\b", "\\b", "<D>"},
    {"back\\\\slash", "back\\\\slash", "back\\slash"},
    {"\\T12x", "\\T12x", "x"},
    {"\\T", "\\T", ""},
    {"\\#3\\M", "\\#3\\M", ""},
    {"\\\"9a", "\\<170>9a", "a"},
    {"\\x", "\\x", ""},
    {"\\m", "\\m", ""},
    {"end\\", "end\\", "end"},
    {"\\B\"x", "\\B<170>x", "<B><170>x"},
    {"\\M10 text", "\\M10 text", " text"},
    {"a \\x b", "a \\x b", "a  b"},
    // Every code letter that takes a number, and the number's end.
    {"\\#12a34", "\\#12a34", "a34"},
    {"\\\"1x", "\\<170>1x", "x"},
    {"\\!007x", "\\!007x", "x"},
    {"\\M3x", "\\M3x", "x"},
    {"\\{9}", "\\{9}", "}"},
    {"\\T99 9", "\\T99 9", " 9"},
    {"\\%1.5", "\\%1.5", ".5"},
    {"\\&0", "\\&0", ""},
    {"\\T123", "\\T123", ""},
    // The letters without a number keep the digits after them.
    {"\\B12", "\\B12", "<B>12"},
    {"\\x12", "\\x12", "12"},
    {"\\\\12", "\\\\12", "\\12"},
    {"\\m5", "\\m5", "5"},
    // A backslash after the digits starts a new code.
    {"\\&0\\B", "\\&0\\B", "<B>"},
    {"\\!12\\\\x", "\\!12\\\\x", "\\x"},
    {"\\T1\\", "\\T1\\", ""},
    {"\\M3\\b.", "\\M3\\b.", "<D>."},
    {"\\T1\\T2x", "\\T1\\T2x", "x"},
    // A doubled backslash gives one that starts nothing.
    {"\\\\B", "\\\\B", "\\B"},
    {"\\\\\\B", "\\\\\\B", "\\<B>"},
    {"\\\\\\", "\\\\\\", "\\"},
    // Letters compare by exact code: a high byte is another character.
    {"\\\xC2" "x", "\\Bx", "x"},
    {"\\T\xB1", "\\T1", "1"},
    // The character after a code goes through the table as usual.
    {"\\B \"x\"", "\\B <169>x<170>", "<B> <169>x<170>"},
    {"\\#1\"x", "\\#1<170>x", "<170>x"},
    {"\\''", "\\<170>", "'"},
    {"\\<", "\\<<", ""},
    {"\\<<", "\\<<<<", "<<"},
    {"a\\ b", "a\\ b", "ab"},
    {"\\\x01", "\\", ""},
    {"\\\t", "\\\t", ""},
    {"x\\y", "x\\y", "x"},
    {"\\Bx\\b\\Iy\\i", "\\Bx\\b\\Iy\\i", "<B>x<D><I>y<D>"},
    // The space before and after a removed code is written.
    {"a \\T5 b", "a \\T5 b", "a  b"},
    {"\\x a", "\\x a", " a"},
    {"a \\x", "a \\x", "a "},
    // Byte 220 gives a bare backslash that starts no code.
    {"\xDC" "B", "\\B", "\\B"},
    {"x\xDC" "T12", "x\\T12", "x\\T12"},
    {"a\xDC", "a\\", "a\\"},
    {"\xDC\\b", "\\\\b", "\\<D>"},
    {"\\\xDC", "\\\\", ""},
    {"\xDC\xDC", "\\\\", "\\\\"},

    // Bytes 128 to 255 lose bit 7 and are appended as they are.
    {"a\x80" "b"s, "a\0b"s, "a\0b"s},
    {"\x80"s, "\0"s, "\0"s},
    {"x\x8D" "y", "x\ry", "x\ry"},
    {"x\x8A" "y", "x\ny", "x\ny"},
    {"x\x89" "y", "x\ty", "x\ty"},
    {"x\x9A" "y", "x\x1Ay", "x\x1Ay"},
    {"x\x81" "y", "x\x01y", "x\x01y"},
    {"x\x9B" "y", "x\x1By", "x\x1By"},
    {"a\xA0 b", "a  b", "a  b"},
    {"a \xA0" "b", "a  b", "a  b"},
    {"a\xA0\xA0" "b", "a  b", "a  b"},
    {"\xA0", " ", " "},
    {" \xA0 ", " ", " "},
    {"a \xA2x", "a \"x", "a \"x"},
    {"\xA2x\xA2", "\"x\"", "\"x\""},
    {"\xBC\xBC", "<<", "<<"},
    {"\xA7\xA7", "''", "''"},
    {"\xE0\xE0", "``", "``"},
    {"\xAEx", ".x", ".x"},
    {"\x7F", "\x7F", "\x7F"},
    {"\xFF", "\x7F", "\x7F"},
    {"\xC1\xE1", "Aa", "Aa"},
};

TEST(ConvertLine, TableUnderBothRuleSets)
{
    for (const line_case& c : line_cases) {
        EXPECT_EQ(shown(reduced(c.in)), shown(c.temp)) << "temp, line " << shown(c.in);
        EXPECT_EQ(shown(full(c.in)), shown(c.kaldor)) << "kaldor, line " << shown(c.in);
    }
}

// What a line of one byte, or a byte between two letters, becomes, worked
// out from the rule table alone.
std::string expected_alone(unsigned c, bool full_rules)
{
    if (c == ' ' || c == '.')
        return "";
    if (c == '\'' || c == '`')
        return std::string(1, static_cast<char>(c));
    if (c == '"')
        return "<169>";
    if (c == '<')
        return "<<";
    if (c == '>')
        return ">>";
    if (c == '\\' && full_rules)
        return "";  // a backslash at the end is dropped
    if (c == 9 || c == 10 || c == 13)
        return std::string(1, static_cast<char>(c));
    if (c < 32)
        return "";
    return std::string(1, static_cast<char>(c & 127));
}

std::string expected_between(unsigned c, bool full_rules)
{
    if (c == ' ')
        return "x y";
    if (c == '"')
        return "x<170>y";
    if (c == '\\' && full_rules)
        return "x";  // the code \y is removed
    if (c == '.')
        return "x.y";
    return "x" + expected_alone(c, full_rules) + "y";
}

TEST(ConvertLine, EverySingleByte)
{
    for (unsigned c = 0; c < 256; ++c) {
        const std::string alone(1, static_cast<char>(c));
        EXPECT_EQ(shown(reduced(alone)), shown(expected_alone(c, false))) << "byte " << c;
        EXPECT_EQ(shown(full(alone)), shown(expected_alone(c, true))) << "byte " << c;
        const std::string between = "x" + alone + "y";
        EXPECT_EQ(shown(reduced(between)), shown(expected_between(c, false))) << "byte " << c;
        EXPECT_EQ(shown(full(between)), shown(expected_between(c, true))) << "byte " << c;
    }
}

TEST(ConvertLine, EveryByteAfterABackslash)
{
    // kaldor: \\ gives one backslash, B I b i give tags, the rest vanish
    // together with the byte after the backslash; temp keeps both bytes.
    for (unsigned c = 0; c < 256; ++c) {
        const std::string line = "\\"s + static_cast<char>(c) + "z";
        std::string k;
        switch (c) {
        case '\\': k = "\\z"; break;
        case 'B': k = "<B>z"; break;
        case 'I': k = "<I>z"; break;
        case 'b':
        case 'i': k = "<D>z"; break;
        default: k = "z";
        }
        EXPECT_EQ(shown(full(line)), shown(k)) << "byte " << c;

        std::string t = "\\";
        if (c == '"')
            t += "<170>";
        else if (c == '\'' || c == '`')
            t += static_cast<char>(c);
        else if (c == ' ' || c == '.')
            t += static_cast<char>(c);
        else
            t += expected_alone(c, false);
        t += 'z';
        EXPECT_EQ(shown(reduced(line)), shown(t)) << "byte " << c;
    }
}

struct memory_case {
    std::string in;
    std::size_t temp;
    std::size_t kaldor;
};

// 2*T + R + (R - k): T the trimmed length, R the result length, k the length
// of the last piece appended.
const memory_case memory_cases[] = {
    {"", 0, 0},
    {"     ", 0, 0},
    {".PA", 6, 6},
    {"  .pa 12  ", 12, 12},               // T = 6
    {"abc", 2 * 3 + 3 + 2, 2 * 3 + 3 + 2},  // plain bytes are 1-byte pieces
    {"x", 2 + 1 + 0, 2 + 1 + 0},
    {"end\"", 2 * 4 + 8 + 3, 2 * 4 + 8 + 3},  // last piece "<170>"
    {"a \"", 2 * 3 + 7 + 1, 2 * 3 + 7 + 1},   // last piece " <169>"
    {"\"", 2 + 5 + 0, 2 + 5 + 0},
    {"\"\"\"", 2 * 3 + 15 + 10, 2 * 3 + 15 + 10},
    {"a<", 2 * 2 + 3 + 1, 2 * 2 + 3 + 1},
    {"<a", 2 * 2 + 3 + 2, 2 * 2 + 3 + 2},
    {"a  b", 2 * 4 + 3 + 2, 2 * 4 + 3 + 2},
    {"''x", 2 * 3 + 6 + 5, 2 * 3 + 6 + 5},
    // A rule that appends nothing leaves the last piece as it was.
    {"a\x01", 2 * 2 + 1 + 0, 2 * 2 + 1 + 0},
    {"\x01\x02", 4, 4},
    {"<\x01", 2 * 2 + 2 + 0, 2 * 2 + 2 + 0},
    // Backslash codes: temp copies them as plain bytes.
    {"x\\B", 2 * 3 + 3 + 2, 2 * 3 + 4 + 1},
    {"\\b", 2 * 2 + 2 + 1, 2 * 2 + 3 + 0},
    {"a\\T12", 2 * 5 + 5 + 4, 2 * 5 + 1 + 0},
    {"\\x", 2 * 2 + 2 + 1, 2 * 2 + 0 + 0},
    {"\\\\", 2 * 2 + 2 + 1, 2 * 2 + 1 + 0},
};

TEST(ConvertLine, StringMemoryAtThePeak)
{
    for (const memory_case& c : memory_cases) {
        EXPECT_EQ(convert_text<rule_set::reduced>(c.in).memory, c.temp) << "temp, line " << shown(c.in);
        EXPECT_EQ(convert_text<rule_set::full>(c.in).memory, c.kaldor) << "kaldor, line " << shown(c.in);
    }
}

TEST(ConvertLine, StringMemoryOfALongLineOfQuotes)
{
    // Five times the line: the case that runs out of string space first.
    const conversion c = convert_text<rule_set::full>(std::string(1000, '"'));
    EXPECT_EQ(c.memory, 2000u + 5000u + 4995u);
    EXPECT_EQ(c.result.size(), 5000u);
}

TEST(ConvertLine, RoomThatHeldAnEarlierResult)
{
    // The room for the result is reused from line to line: what an earlier,
    // longer result left in it is not part of the next one.
    const std::string lines[] = {"", "   ", ".PA", "abc", "\\x", "\x01"};
    for (rule_set rules : {rule_set::reduced, rule_set::full}) {
        std::string room(convert::result_room(100), '\0');
        std::string slack_line = std::string(100, '"') + std::string(convert::input_slack, '"');
        const auto run = [&](std::string_view line) {
            std::string padded = std::string(line) + std::string(convert::input_slack, '"');
            const std::string_view view(padded.data(), line.size());
            const convert::converted c = rules == rule_set::full
                                             ? convert::convert_line<rule_set::full>(view, room.data())
                                             : convert::convert_line<rule_set::reduced>(view, room.data());
            return room.substr(0, c.length);
        };
        for (const std::string& line : lines) {
            run(std::string_view(slack_line.data(), 100));  // fills the room with "<170>"
            EXPECT_EQ(run(line), rules == rule_set::full ? full(line) : reduced(line)) << shown(line);
        }
    }
}

TEST(ConvertLine, NoStateCarriesToTheNextLine)
{
    // A quote after a space is opening on every line, and a code cut off at
    // the end of one line does not swallow the start of the next.
    EXPECT_EQ(full("a \\"), "a ");
    EXPECT_EQ(full("Bx"), "Bx");
    EXPECT_EQ(full("x \"y"), "x <169>y");
    EXPECT_EQ(full("\"y"), "<169>y");
}

}  // namespace
