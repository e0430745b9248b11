// Lines through the real programs: kaldor and temp side by side, and the
// bytes of redirected console output against those of the file.
#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using namespace support;
using namespace std::string_literals;

// The console form of a converted line when standard output is redirected:
// every carriage return and line feed inside it becomes the pair 13, 10.
std::string console_form(std::string_view line)
{
    std::string shown;
    for (const char c : line) {
        if (c == '\r' || c == '\n')
            shown += "\r\n";
        else
            shown += c;
    }
    return shown + "\r\n";
}

struct side_by_side {
    std::string input;   // one line of the input file, without its line end
    std::string kaldor;  // converted by kaldor
    std::string temp;    // converted by temp
};

// A row whose result is the same in both programs.
side_by_side same(std::string input, std::string result)
{
    return {std::move(input), result, result};
}

const std::vector<side_by_side> rows = {
    // Rules shared by both rule sets.
    same("", ""),
    same("   ", ""),
    same(".PA", ""),
    same("  .pa 12", ""),
    same("  two  spaces  here  ", "two spaces here"),
    same("a \"quoted\" word", "a <169>quoted<170> word"),
    same("\"Start", "<169>Start"),
    same("end\"", "end<170>"),
    same("x\"y", "x<170>y"),
    same("a \t\"b\"", "a \t<170>b<170>"),
    same(" \"  x", "<169> x"),
    same("\"\"\"", "<169><170><170>"),
    same("say ``hi'' now", "say <169>hi<170> now"),
    same("it's", "it's"),
    same("`tick", "`tick"),
    same("''", "<170>"),
    same("a < b > c", "a << b >> c"),
    same("a<<b", "a<<<<b"),
    same("tab\there", "tab\there"),
    same("lf\nin", "lf\nin"),
    same("ctl\x01x\x1Fy", "ctlxy"),
    same("soft\xA0space", "soft space"),
    same("hi\x8D" "bit", "hi\rbit"),
    same("\x89x", "\tx"),
    same("\xBC\xBE\xA2", "<>\""),
    same("caf\xE9", "cafi"),
    same("\xA0x", " x"),
    same("\x01 a", " a"),
    same("a \x01 b", "a  b"),
    same("del\x7F", "del\x7F"),
    same("z\x9Az", "z\x1Az"),
    same("n\x80n", "n\0n"s),
    same("a\0b"s, "ab"),
    same("x\xDC" "B y", "x\\B y"),  // 220 gives a bare backslash
    // Backslash codes: kaldor applies them, temp keeps the backslash.
    {"a \\Bbold\\b x", "a <B>bold<D> x", "a \\Bbold\\b x"},
    {"\\Iit\\i", "<I>it<D>", "\\Iit\\i"},
    {"\\b", "<D>", "\\b"},
    {"back\\\\slash", "back\\slash", "back\\\\slash"},
    {"\\T12x", "x", "\\T12x"},
    {"\\T", "", "\\T"},
    {"\\#3\\M", "", "\\#3\\M"},
    {"\\\"9a", "a", "\\<170>9a"},
    {"\\x", "", "\\x"},
    {"\\m", "", "\\m"},
    {"end\\", "end", "end\\"},
    {"\\", "", "\\"},
    {"\\B\"x", "<B><170>x", "\\B<170>x"},
    {"\\M10 text", " text", "\\M10 text"},
    {"a \\x b", "a  b", "a \\x b"},
    {"\\\\B", "\\B", "\\\\B"},
    {"\\\\\\", "\\", "\\\\\\"},
    {"\\%5\\&6\\!7\\{8z", "z", "\\%5\\&6\\!7\\{8z"},
    {"\\T1\\Bx", "<B>x", "\\T1\\Bx"},
    {"\\<x", "x", "\\<<x"},
    {"\\M \"q\"", " <169>q<170>", "\\M <169>q<170>"},
    {"  \\B  x  ", "<B> x", "\\B x"},
};

TEST(Conversion, KaldorAndTempSideBySide)
{
    std::string input;
    for (const side_by_side& row : rows)
        input += row.input + "\r\n";
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        std::string file;
        std::string console(banner);
        for (const side_by_side& row : rows) {
            const std::string& line = p.full_rules ? row.kaldor : row.temp;
            file += line + "\r\n";
            console += console_form(line);
        }
        scratch s;
        write_file(s.at("IN.TXT"), input);
        const run_result r = run(s, p, {"IN.TXT", "OUT.TXT"});
        EXPECT_TRUE(exited(r, 0));
        const std::string got = read_file(s.at("OUT.TXT"));
        // Name the first row that differs before comparing the whole.
        std::size_t at = 0;
        for (const side_by_side& row : rows) {
            const std::string want = (p.full_rules ? row.kaldor : row.temp) + "\r\n";
            if (got.compare(at, want.size(), want) != 0) {
                ADD_FAILURE() << "first difference at the line " << visible(row.input)
                              << ": expected " << visible(want) << ", got "
                              << visible(got.substr(at, want.size() + 8));
                break;
            }
            at += want.size();
        }
        EXPECT_EQ(got, file);
        EXPECT_EQ(r.out, console);
    }
}

// Redirected, a carriage return or line feed inside a line is written as 13,
// 10 on standard output, while the file keeps the bytes; tabs stay bytes and
// nothing is wrapped.
TEST(Conversion, RedirectedConsoleOutput)
{
    const std::string long_line(300, 'w');
    const struct {
        const char* title;
        std::string input;
        std::string file;
        std::string console;
        std::string warning{};  // on standard error; empty: none
    } cases[] = {
        {"a line feed inside a line", "x\ny\r\n", "x\ny\r\n", "x\r\ny\r\n"},
        {"a carriage return from byte 141", "p\x8Dq\r\n", "p\rq\r\n", "p\r\nq\r\n"},
        {"a line feed then a carriage return", "a\n\rb\r\n", "a\n\rb\r\n", "a\r\n\r\nb\r\n"},
        {"a trailing line feed", "last\n", "last\n\r\n", "last\r\n\r\n",
         unix_line_ends_warning("IN.TXT", "IN.DOS")},
        {"a tab", "t\tab\r\n", "t\tab\r\n", "t\tab\r\n"},
        {"a long line", long_line + "\r\n", long_line + "\r\n", long_line + "\r\n"},
        {"byte 26 from byte 154", "z\x9Az\r\n", "z\x1Az\r\n", "z\x1Az\r\n"},
    };
    for (const program& p : both_programs) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(p.name) + ": " + c.title);
            scratch s;
            write_file(s.at("IN.TXT"), c.input);
            const run_result r = run(s, p, {"IN.TXT", "OUT.TXT"});
            EXPECT_TRUE(warned_with(r, c.warning));
            EXPECT_EQ(r.out, std::string(banner) + c.console);
            EXPECT_EQ(read_file(s.at("OUT.TXT")), c.file);
        }
    }
}

// How the input file splits into lines, seen through the output file.
TEST(Conversion, LineEnds)
{
    const struct {
        std::string input;
        std::string file;
        std::string warning{};  // on standard error; empty: none
    } cases[] = {
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {"a\r\rb", "a\r\n\r\nb\r\n"},
        {"a\nb\n", "a\nb\n\r\n", unix_line_ends_warning("IN.TXT", "IN.DOS")},
        {"a\n\rb\r", "a\n\rb\r\n"},
        {"a\r\n\nb", "a\r\n\nb\r\n"},
        {"a\0b\r\n"s, "ab\r\n"},
        {"a\r\nb\x1A" "c\r\n", "a\r\nb\r\n", ctrl_z_warning("IN.TXT", 4, 3)},
        {"\x1A" "anything", "", ctrl_z_warning("IN.TXT", 0, 8)},
        {"a\r\n\0"s, "a\r\n\r\n"},
        {"no end", "no end\r\n"},
        {"a\r\n\x1A\r\n", "a\r\n"},
        // A line feed after a NUL, a carriage return after a line feed: one
        // carriage return anywhere in the text is enough.
        {"a\n\0b"s, "a\nb\r\n", unix_line_ends_warning("IN.TXT", "IN.DOS")},
        {"a\nb\r", "a\nb\r\n"},
        {"a\nb\n\r", "a\nb\n\r\r\n"},
        {"\n", "\n\r\n", unix_line_ends_warning("IN.TXT", "IN.DOS")},
        // Only the text before the Ctrl-Z counts for the line ends; where
        // both hold, the Ctrl-Z is the one named.
        {"a\nb\x1A\r\n", "a\nb\r\n", unix_line_ends_warning("IN.TXT", "IN.DOS")},
        {"a\r\nb\n\x1A", "a\r\nb\n\r\n"},
        {"a\nb\x1A" "c", "a\nb\r\n", ctrl_z_warning("IN.TXT", 3, 1)},
        {"a\r\n\x1A\0\x1A\n\r"s, "a\r\n"},
    };
    for (const program& p : both_programs) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(p.name) + ": " + visible(c.input));
            scratch s;
            write_file(s.at("IN.TXT"), c.input);
            const run_result r = run(s, p, {"IN.TXT", "OUT.TXT"});
            EXPECT_TRUE(warned_with(r, c.warning));
            EXPECT_EQ(read_file(s.at("OUT.TXT")), c.file);
        }
    }
}

// A file larger than any block the programs read or write at once.
TEST(Conversion, ManyLines)
{
    std::string input;
    std::string file;
    for (int i = 0; i < 20000; ++i) {
        const std::string n = std::to_string(i);
        input += "  line " + n + "  \"q\"  <" + n + ">\r\n";
        file += "line " + n + " <169>q<170> <<" + n + ">>\r\n";
    }
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        scratch s;
        write_file(s.at("IN.TXT"), input);
        const run_result r = run(s, p, {"IN.TXT"});
        EXPECT_TRUE(exited(r, 0));
        EXPECT_EQ(r.out, std::string(banner) + file);
        EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", file}, {"IN.BAK", input}}));
    }
}

// Both programs on input, with an output file named: the file and the
// console hold the given converted lines, byte for byte, and standard error
// the warning (without "PROGRAM: "; empty: nothing).
void expect_lines(const std::string& input, const std::vector<std::string>& lines,
                  const std::string& warning = "")
{
    std::string file;
    std::string console(banner);
    for (const std::string& l : lines) {
        file += l + "\r\n";
        console += console_form(l);
    }
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        scratch s;
        write_file(s.at("IN.TXT"), input);
        const run_result r = run(s, p, {"IN.TXT", "OUT.TXT"});
        EXPECT_TRUE(warned_with(r, warning));
        const std::string got = read_file(s.at("OUT.TXT"));
        EXPECT_EQ(got.size(), file.size());
        EXPECT_TRUE(got == file) << "the output differs from the expected lines";
        EXPECT_TRUE(r.out == console) << "the console differs";
    }
}

// Line ends, NUL bytes and Ctrl-Z on the boundaries of the blocks in which
// files are read (every multiple of 64 KiB, so every power of two up to it).
TEST(Conversion, BlockBoundaries)
{
    constexpr std::size_t block = 65536;
    std::string input;
    std::vector<std::string> lines;
    // Plain lines up to `offset`, so that the next byte lands there.
    const auto pad_to = [&](std::size_t offset) {
        while (offset - input.size() > 1100) {
            input += std::string(1000, 'p') + "\r\n";
            lines.push_back(std::string(1000, 'p'));
        }
        const std::size_t n = offset - input.size() - 2;
        input += std::string(n, 'p') + "\r\n";
        lines.push_back(std::string(n, 'p'));
    };
    const auto place = [&](std::size_t offset, const std::string& bytes, const std::string& line) {
        pad_to(offset);
        input += bytes;
        lines.push_back(line);
    };
    place(1 * block - 6, "abcde\r\n", "abcde");               // CR last in a block, LF first in the next
    place(2 * block - 6, "abcde\r\n", "abcde");
    place(3 * block - 6, "fghij\n\rklm\r\n", "fghij\n\rklm");  // LF last, CR first: one line
    place(4 * block - 6, "fghij\n\rklm\r\n", "fghij\n\rklm");
    place(5 * block - 3, "nu"s + '\0' + "ll\r\n", "null");     // NUL last in a block
    place(6 * block - 2, "nu"s + '\0' + "ll\r\n", "null");     // NUL first in a block
    place(7 * block - 100, std::string(300, 'L') + "\r\n", std::string(300, 'L'));
    place(8 * block - 5, "tail\r", "tail");                      // CR last in a block, then Ctrl-Z
    input += "\x1A" "junk\r\n";
    ASSERT_EQ(input[8 * block], '\x1A');
    // The Ctrl-Z is the first byte of a block read: its offset counts every
    // block before it.
    expect_lines(input, lines, ctrl_z_warning("IN.TXT", 8 * block, 6));
}

// Byte 138 becomes a line feed inside its line: the file keeps it, and the
// console shows it as a line end, wherever it falls among the blocks and
// among the pieces of the console's writes, next to lines with byte 141,
// which go their own way.
TEST(Conversion, LineFeedsFromByte138)
{
    std::string input;
    std::vector<std::string> lines;
    for (int i = 0; i < 30000; ++i) {
        const std::string n = std::to_string(i);
        const std::string forms[][2] = {
            {"\x8A" + n, "\n" + n},
            {n + "\x8A", n + "\n"},
            {"a\x8A\x8A" "b " + n, "a\n\nb " + n},
            {"p\x8Dq" + n, "p\rq" + n},
            {"\x8A", "\n"},
            {"  \"" + n + "\x8A\"  ", "<169>" + n + "\n<170>"},
            {"plain " + n, "plain " + n},
        };
        const auto& form = forms[static_cast<std::size_t>(i) % std::size(forms)];
        input += form[0] + "\r\n";
        lines.push_back(form[1]);
    }
    expect_lines(input, lines);
}

}  // namespace
