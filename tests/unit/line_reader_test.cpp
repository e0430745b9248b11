#include "runtime/line_reader.hpp"

#include "reference/as_program.hpp"
#include "reference/line_reference.hpp"
#include "shown.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

using namespace std::string_literals;

namespace {

using as_program::chunked_source;

struct read_result {
    std::vector<std::string> lines;
    bool too_long = false;
    bool operator==(const read_result&) const = default;
};

// Reads as the driver does: test for the end, then read a line.
read_result read_all(std::string_view data, std::size_t chunk, std::size_t block)
{
    runtime::line_reader r;
    runtime::reader_init(r, block);
    chunked_source fill{data, chunk};
    read_result res;
    while (!runtime::reader_at_end(r, fill)) {
        std::string_view line;
        if (runtime::reader_read_line(r, fill, line) == runtime::read_status::too_long) {
            res.too_long = true;
            break;
        }
        res.lines.emplace_back(line);
        if (res.lines.size() > data.size() + 1) {
            ADD_FAILURE() << "more lines than bytes: the reader does not advance";
            break;
        }
    }
    return res;
}

using ::shown;  // the byte-string one, beside this one

std::string shown(const std::vector<std::string>& lines)
{
    std::string r = "[";
    for (std::size_t i = 0; i < lines.size(); ++i)
        r += (i ? ", \"" : "\"") + shown(lines[i]) + "\"";
    return r + "]";
}

const std::size_t block_sizes[] = {1, 2, 3, 7, 4096};

// Every chunk size from 1 to 9, and the whole input in one piece.
std::vector<std::size_t> chunk_sizes(std::size_t total)
{
    std::vector<std::size_t> sizes = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    sizes.push_back(std::max<std::size_t>(total, 1));
    return sizes;
}

struct split_case {
    std::string data;
    std::vector<std::string> lines;
};

const split_case split_cases[] = {
    {"a\r\nb\r\n", {"a", "b"}},
    {"a\r\rb", {"a", "", "b"}},
    {"a\nb\n", {"a\nb\n"}},
    {"a\n\rb\r", {"a\n\rb"}},
    {"a\r\n\nb", {"a", "\nb"}},
    {"a\0b\r\n"s, {"ab"}},
    {"a\r\nb\x1A" "c\r\n", {"a", "b"}},
    {"\x1A" "anything", {}},
    {"", {}},
    {"a\r\n\0"s, {"a", ""}},
    // The end test around the last line end.
    {"a\r\n", {"a"}},
    {"a\r\n\x1A", {"a"}},
    {"a\r\n\x1A\r\n", {"a"}},
    {"a\r", {"a"}},
    {"a\r\x1A", {"a"}},
    {"a\r\x1A\n", {"a"}},
    {"a", {"a"}},
    {"\r\n", {""}},
    {"\r", {""}},
    {"\r\r", {"", ""}},
    {"\r\n\r\n", {"", ""}},
    {"a\r\n\r\n", {"a", ""}},
    {"\x1A", {}},
    // A trailing lone line feed is a last line of its own.
    {"a\r\n\n", {"a", "\n"}},
    {"\n", {"\n"}},
    {"\n\r", {"\n\r"}},
    {"a\r\n\r", {"a", ""}},
    // Trailing NUL bytes give one more, empty, line.
    {"a\r\n\0\0\0"s, {"a", ""}},
    {"\0"s, {""}},
    {"\0\x1A"s, {""}},
    {"a\r\n\0\x1A" "b"s, {"a", ""}},
    {"\0\0\r\n\0"s, {"", ""}},
    // A carriage return after ordinary line feeds stays in the line; the
    // next one ends it.
    {"a\n\r\r", {"a\n\r"}},
    {"a\n\r\rb", {"a\n\r", "b"}},
    {"a\n\n\rb\r\n", {"a\n\n\rb"}},
    {"a\n\r\nb", {"a\n\r\nb"}},
    {"a\r\n\rb", {"a", "", "b"}},
    // Adjacency is that of the raw bytes: a NUL between them breaks it.
    {"a\n\0\rb"s, {"a\n", "b"}},
    {"a\n\0\r\nb"s, {"a\n", "b"}},
    {"a\r\0\nb"s, {"a", "\nb"}},
    {"a\0\r\nb"s, {"a", "b"}},
    // NULs anywhere in a line.
    {"\0a\0\0b\0\r\n\0c"s, {"ab", "c"}},
    // Ctrl-Z in the middle of a line ends the file there.
    {"ab\x1A" "cd\r\n", {"ab"}},
    {"x\r\nab\x1A\r\n", {"x", "ab"}},
    {"a\n\x1A\r", {"a\n"}},
    {"a\0\x1A" "b"s, {"a"}},
    // Every other byte stays, spaces at the ends included.
    {"  a \t\r\n\xFF\x80\x7F \r\n", {"  a \t", "\xFF\x80\x7F "}},
};

TEST(LineReader, SplitsLinesAtEveryChunkAndBlockSize)
{
    for (const split_case& c : split_cases) {
        const read_result want{c.lines, false};
        for (std::size_t block : block_sizes) {
            for (std::size_t chunk : chunk_sizes(c.data.size())) {
                const read_result got = read_all(c.data, chunk, block);
                EXPECT_EQ(got, want) << "data " << shown(c.data) << ", block " << block << ", chunk "
                                     << chunk << ": got " << shown(got.lines) << ", want "
                                     << shown(c.lines);
            }
        }
    }
}

TEST(LineReader, EndStaysTrueAndReadsGiveEmptyLines)
{
    const std::string data = "a\r\n";
    runtime::line_reader r;
    runtime::reader_init(r, 4096);
    chunked_source fill{data, 4096};
    std::string_view line;
    ASSERT_FALSE(runtime::reader_at_end(r, fill));
    ASSERT_EQ(runtime::reader_read_line(r, fill, line), runtime::read_status::ok);
    EXPECT_EQ(line, "a");
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(runtime::reader_at_end(r, fill));
        EXPECT_EQ(runtime::reader_read_line(r, fill, line), runtime::read_status::ok);
        EXPECT_EQ(line, "");
    }
}

TEST(LineReader, NothingIsReadAfterCtrlZ)
{
    // The source is not asked for more once a Ctrl-Z has been met: on a
    // terminal that would wait for input nobody is going to type.
    const std::string data = "a\x1A" + std::string(100, 'x');
    runtime::line_reader r;
    runtime::reader_init(r, 2);
    chunked_source fill{data, 2};
    std::vector<std::string> lines;
    while (!runtime::reader_at_end(r, fill)) {
        std::string_view line;
        ASSERT_EQ(runtime::reader_read_line(r, fill, line), runtime::read_status::ok);
        lines.emplace_back(line);
    }
    EXPECT_EQ(lines, std::vector<std::string>{"a"});
    EXPECT_EQ(fill.pos, 2u);
}

// What the reader keeps of the end of the text, for the warnings of a run:
// whether the whole text was one line with line feeds and no carriage
// return, and where a Ctrl-Z that ended it stands, with the bytes read
// after it (at least the first of them: the block holds what it holds).
struct end_case {
    std::string data;
    bool unix_line_ends;
    long ctrl_z_at;  // -1: the text did not end at a Ctrl-Z
};

const end_case end_cases[] = {
    {"a\nb\n", true, -1},
    {"\n", true, -1},
    {"a\0\nb"s, true, -1},
    {"a\nb\x1A" "c\r\n", true, 3},
    {"a\nb\r", false, -1},
    {"a\n\rb", false, -1},       // the carriage return stays in the line, but is there
    {"a\n\0\rb\n"s, false, -1},  // here it ends the first line
    {"a\r\nb\nc", false, -1},
    {"abc", false, -1},
    {"", false, -1},
    {"\x1A\n", false, 0},
    {"x\r\n\x1A" "abc", false, 3},
    {"x\r\ny\x1A", false, 4},
};

TEST(LineReader, KeepsWhatTheEndOfTheTextShows)
{
    for (const end_case& c : end_cases) {
        for (std::size_t block : block_sizes) {
            for (std::size_t chunk : chunk_sizes(c.data.size())) {
                SCOPED_TRACE("data " + shown(c.data) + ", block " + std::to_string(block) +
                             ", chunk " + std::to_string(chunk));
                runtime::line_reader r;
                runtime::reader_init(r, block);
                chunked_source fill{c.data, chunk};
                std::string_view line;
                while (!runtime::reader_at_end(r, fill))
                    ASSERT_EQ(runtime::reader_read_line(r, fill, line), runtime::read_status::ok);
                EXPECT_EQ(r.unix_line_ends, c.unix_line_ends);
                const runtime::ctrl_z_end z = runtime::reader_ctrl_z(r);
                EXPECT_EQ(z.found, c.ctrl_z_at >= 0);
                if (z.found) {
                    const std::size_t at = static_cast<std::size_t>(c.ctrl_z_at);
                    EXPECT_EQ(z.at, at);
                    EXPECT_TRUE(c.data.compare(at + 1, z.after.size(), z.after) == 0);
                }
            }
        }
    }
}

struct long_case {
    std::string data;
    read_result want;
};

TEST(LineReader, LineLengthLimit)
{
    const std::string x66(32766, 'x');
    const std::string x67(32767, 'x');
    // The same bytes with NULs spread through them: NULs are not counted.
    std::string n66, n67;
    for (std::size_t i = 0; i < x66.size(); ++i) {
        if (i % 1000 == 0)
            n66 += '\0';
        n66 += 'x';
    }
    n67 = n66 + "\0x"s;

    const long_case cases[] = {
        {x66, {{x66}, false}},
        {x66 + "\r\n", {{x66}, false}},
        {x66 + "\r\nb", {{x66, "b"}, false}},
        {x66 + "\x1A", {{x66}, false}},
        {"a\r\n" + x66 + "\r\nb\r\n", {{"a", x66, "b"}, false}},
        {n66 + "\r\n", {{x66}, false}},
        {n66 + "\0\0\0"s, {{x66}, false}},
        {x67, {{}, true}},
        {x67 + "\r\n", {{}, true}},
        {x67 + "\x1A", {{}, true}},
        {"a\r\n" + x67 + "\r\nb\r\n", {{"a"}, true}},
        {n67 + "\r\n", {{}, true}},
        {n67, {{}, true}},
        {x67 + "x\r\n", {{}, true}},
    };
    // A block larger than the line also checks the limit of a line that is
    // handed out straight from the block.
    const std::size_t blocks[] = {1, 2, 3, 7, 4096, 1u << 16};
    const std::size_t chunks[] = {1, 7, 1u << 20};
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const long_case& c = cases[k];
        for (std::size_t block : blocks)
            for (std::size_t chunk : chunks)
                EXPECT_TRUE(read_all(c.data, chunk, block) == c.want)
                    << "case " << k << ", block " << block << ", chunk " << chunk;
    }
}

// The reader marks the bytes that matter 64 at a time; both ways of marking
// agree for every byte value at every place of the 64.
TEST(LineReader, MarksOfBothWaysAgree)
{
    for (unsigned c = 0; c < 256; ++c) {
        for (std::size_t at = 0; at < 64; ++at) {
            std::string window(64, 'a');
            window[at] = static_cast<char>(c);
            const std::uint64_t want = c == '\r' || c == 0 || c == 26 ? std::uint64_t{1} << at : 0;
            EXPECT_EQ(runtime::detail::marks_plain(window.data()), want) << "byte " << c << " at " << at;
            EXPECT_EQ(runtime::detail::marks_of(window.data()), want) << "byte " << c << " at " << at;
        }
    }
}

// Lines of every length around the 64-byte marks and the block ends, made of
// the bytes that matter and their neighbours, compared with a byte-at-a-time
// reading of the rules.
TEST(LineReader, AsTheReferenceAcrossMarksAndBlocks)
{
    const char alphabet[] = {'a', 'b', '\r', '\n', '\0', '\x1a', ' '};
    std::uint64_t state = 12345;
    auto next = [&] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::size_t>(state >> 33);
    };
    for (int round = 0; round < 300; ++round) {
        // Mostly plain bytes, so that lines run across marks and blocks.
        std::string data;
        const std::size_t size = next() % 400;
        const unsigned plain = 60 + next() % 39;  // per cent
        for (std::size_t i = 0; i < size; ++i) {
            const bool rare = next() % 100 >= plain;
            char c = rare ? alphabet[2 + next() % 4] : alphabet[next() % 2];
            if (c == '\x1a' && next() % 8 != 0)
                c = 'c';  // a Ctrl-Z ends everything: keep it rare
            data += c;
        }
        const reference::expected want = reference::reference_lines(data);
        read_result expect;
        for (std::size_t n = 0; n < want.count(); ++n)
            expect.lines.emplace_back(want.line(n));
        for (std::size_t block : {1u, 2u, 63u, 64u, 65u, 100u, 127u, 128u, 129u, 4096u})
            for (std::size_t chunk : {1u, 5u, 64u, 70u, 1000u})
                ASSERT_EQ(read_all(data, chunk, block), expect)
                    << "data " << shown(data) << ", block " << block << ", chunk " << chunk;
    }
}

}  // namespace
