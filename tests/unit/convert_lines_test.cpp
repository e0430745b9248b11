// The block walk over whole lines against the reference readings, and the
// driver's loop that falls back to the per-line path: every output byte, at
// every block and chunk size, on every path that runs here.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "convert_support.hpp"
#include "reference/as_program.hpp"
#include "shown.hpp"

using namespace std::string_literals;

namespace {

using convert::rule_set;

// The sizes of the reader's blocks and of the pieces its source hands out,
// so that lines and windows cross block ends everywhere.
struct sizes {
    std::size_t chunk, block, out_block;
};
constexpr sizes every_size[] = {
    {1, 1, 16}, {7, 64, 64}, {100, 64, 100}, {4096, 100, 256}, {4096, 4096, 4096}, {1 << 20, 1 << 17, 1 << 17},
};

// Which paths the test expects to convert some of the lines in the block
// walk; on the others the lines may all go the per-line way.
enum class walked_on { none, every_path, vector_paths };

template <rule_set Rules>
void expect_as_reference(std::string_view data, walked_on walk = walked_on::none)
{
    const as_program::text_result want = as_program::reference_text(data, Rules == rule_set::full);
    for (convert::path how : paths_here()) {
        for (const sizes& z : every_size) {
            const as_program::text_result got =
                as_program::convert_text<Rules>(how, data, z.chunk, z.block, z.out_block);
            ASSERT_TRUE(got == want) << path_name(how) << " chunk " << z.chunk << " block " << z.block
                                     << " on " << shown(data.substr(0, 300)) << "\ngives "
                                     << shown(got.output.substr(0, 300)) << "\nwants "
                                     << shown(want.output.substr(0, 300));
            const bool walked = walk == walked_on::every_path ||
                                (walk == walked_on::vector_paths && how != convert::path::plain);
            if (walked && z.block >= 4096) {
                EXPECT_GT(got.whole_lines, 0u) << shown(data.substr(0, 300));
            }
        }
    }
}

void expect_both(std::string_view data, walked_on walk = walked_on::none)
{
    expect_as_reference<rule_set::full>(data, walk);
    expect_as_reference<rule_set::reduced>(data, walk);
}

// Lines the walk converts itself; each is repeated so that it stands at
// every place of a window and of a block.
const std::string walked[] = {
    "plain words here",
    "  leading and trailing  ",
    "   ",
    "",
    ".PA",
    "   .pa 12",
    "\"Start and end\"",
    "  \"indented quote",
    "a \"quoted\" word and a  \"spaced\"",
    "say ``hi'' now, it's ''done``",
    "a < b > c << d",
    "tab\there \t \"x\"",
    "ctl\x01x\x1by \x01 z",
    "end\\",
    "end\\   ",
    "\\B\"x\\b \\I it\\i \\\\ back \\M10 text \\T",
    "\\#3\\M \\\"9a \\x \\m \\{12}\\%\\&7",
    "soft\xA0space caf\xE9 \xBC\xBE\xA2 \x80\x9A\x7F",
    "x\\ \"y\" \\  z",
    // Runs that the walk by masks splits into pairs and codes.
    "odd ''' ``` '''' ```` \\\\\\B \\\\\\\\ `'`' '`",
    "\"\" \" \"\"  \" \\\" \\ \" end  \"",
    "\\M12\\M 34 \\#\\#5 \\T\\\\T 6\\%\\r\\",
    // A quote before each kind of piece, byte and line end.
    "q \"<a \">b \"\\B \"\\I\" \"\\\\ \"`` \"'' ``\" ''\" \"  \" \"\t\"\x01\"\x9A end\"",
    "quote then trailing spaces\"   ",
    // A full-stop line and a number after a code that go on over windows.
    "  .stop " + std::string(150, 'x') + " \"<a>\" \\B ``q'' " + std::string(70, ' '),
    "\\M" + std::string(130, '7') + "\"x\" \\#" + std::string(64, '0') + "\\B",
};

// Lines with bytes that become line feeds, which the echo shows as line
// ends: the walk by masks converts them (the vector paths), the walk by
// events leaves them to the per-line path.
const std::string walked_with_line_feeds[] = {
    "becomes\x8A lf",
    "\x8A at the start, at the end\x8A",
    "\x8A",
    "\x8A\x8A two \x8A \x8A  \"\x8A\" ``\x8A'' <\x8A> \\\x8A \\B\x8A\\",
    "  \x8A after leading spaces, before trailing ones\x8A   ",
    "  .stop line \x8A, \x8A\"\x8A",
};

// Lines the per-line path must convert.
const std::string per_line[] = {
    "nul\0inside"s, "ctrl-z\x1a after"s, "line\nfeed"s, "lone\rcr"s, "becomes\x8D cr"s,
    "\x8D\x8A a pair that becomes a line end"s, "\x8A\rbefore a lone cr"s, "\\\nafter a backslash"s, "\\\0nul after a backslash"s,
    ".stop\nwith a line feed"s, ".stop\0nul"s,
};

TEST(ConvertLines, WalkedLinesAsTheReference)
{
    for (const std::string& line : walked) {
        std::string data;
        for (int i = 0; i < 70; ++i)
            data += std::string(static_cast<std::size_t>(i % 5), ' ') + line + "\r\n";
        expect_both(data, walked_on::every_path);
    }
    for (const std::string& line : walked_with_line_feeds) {
        std::string data;
        for (int i = 0; i < 70; ++i)
            data += std::string(static_cast<std::size_t>(i % 5), ' ') + line + "\r\n";
        expect_both(data, walked_on::vector_paths);
    }
}

TEST(ConvertLines, EveryFallbackAsTheReference)
{
    for (const std::string& odd : per_line)
        for (const std::string& plain : {"a line"s, "\"quoted\"  \\B"s, "\x8A and\x8A"s}) {
            std::string data;
            for (int i = 0; i < 40; ++i)
                data += plain + "\r\n" + (i % 7 == 3 ? odd + "\r\n" : ""s);
            data += odd;  // the unterminated last line
            const bool line_feeds = plain.find('\x8A') != std::string::npos;
            expect_both(data, line_feeds ? walked_on::vector_paths : walked_on::every_path);
            expect_both(odd + "\r\n" + data + "\r\n");
        }
}

// More line feeds inside lines than the walk notes at once: it stops at the
// line where its notes are full.
TEST(ConvertLines, ManyLineFeedsInABlock)
{
    std::string data;
    for (int i = 0; i < 300; ++i)
        data += "a\x8A b\x8A\x8A c \x8A\r\n";
    data += std::string(600, '\x8A') + "\r\nlast\r\n";
    expect_both(data, walked_on::vector_paths);
}

TEST(ConvertLines, LongLinesAndTheStringMemory)
{
    const std::size_t longest = as_program::string_space / 12;
    std::string data;
    for (std::size_t n : {longest - 1, longest, longest + 1, std::size_t{5000}, std::size_t{20000}})
        data += "short\r\n" + std::string(n, 'x') + "\r\n" + std::string(n / 8, '<') + "\r\n";
    expect_both(data, walked_on::every_path);
    // A line of quotes that does not fit: the output stops before it.
    expect_both("before\r\n" + std::string(5000, '"') + "\r\nafter\r\n");
    // A line of 32767 bytes is refused.
    expect_both("before\r\n" + std::string(runtime::line_limit, 'y') + "\r\nafter\r\n");
}

TEST(ConvertLines, TextsWithoutWholeLines)
{
    for (const std::string& data : {""s, "\r\n"s, "\r"s, "no end"s, "\x1a"s, "a\r\n\x1a tail\r\n"s,
                                    "a\r\n\n"s, "a\r\n\0"s, "\r\n\r\n\r\r\n"s})
        expect_both(data);
}

// Random texts of bytes that have rules, with line ends frequent and the
// bytes of the per-line path rare.
TEST(ConvertLines, RandomTextsAsTheReference)
{
    static const char common[] = "  \"'`<>\\\\BbIiM#T9.x\t\x8A";
    static const char rare[] = {'\0', 26, '\n', '\r', '\x8A', '\x8D', '\xA0', '\x01'};
    std::uint64_t state = 12345;
    const auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<unsigned>(state >> 33);
    };
    for (int round = 0; round < 300; ++round) {
        std::string data;
        const unsigned size = next() % 600;
        const unsigned rare_odds = round % 3 == 0 ? 1000000 : 400;
        for (unsigned i = 0; i < size; ++i) {
            const unsigned k = next() % rare_odds;
            if (k < 2)
                data += rare[next() % sizeof rare];
            else if (k % 9 == 0)
                data += "\r\n";
            else
                data += common[next() % (sizeof common - 1)];
        }
        expect_both(data);
    }
}

}  // namespace
