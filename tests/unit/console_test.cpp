/*
 * Checks runtime::render_for_terminal, which turns a program's bytes into what a terminal of a
 * given width is sent, appending to out and updating the column passed to it. Tables give exact
 * output and end column for wrapping, tabs, controls and symbols. A sweep over the 256 byte values
 * then checks rules that hold whatever the exact output is: strict UTF-8, no unexpected control
 * and one distinct symbol per drawn byte. The column is the only position carried from one call to
 * the next, so each case sets it first.
 */
#include "runtime/terminal_drawing.hpp"

#include "shown.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The columns count the filled cells of the row, from 0 to width. A column equal to width is a
// full row whose line break is still pending: with width 80 and column 80, "a" gives "\r\na" and
// column 1.
struct render_case {
    unsigned width;
    unsigned column;  // before
    std::string in;
    std::string out;
    unsigned after;  // column after
};

std::string sp(std::size_t n) { return std::string(n, ' '); }
std::string xs(std::size_t n) { return std::string(n, 'x'); }

// A line end on a full row makes one break, not two: at width 10, ten letters, a line feed and ten
// more letters give just two rows. Literals such as "\x1d" "a" are split because a hex escape
// takes in every hex digit after it, and a is one.
const render_case render_cases[] = {
    {80, 0, "abc", "abc", 3},
    {80, 0, "", "", 0},
    // Wrapping before a character that would fall beyond the last column; a
    // row filled exactly adds nothing.
    {80, 0, xs(80), xs(80), 80},
    {80, 0, xs(81), xs(80) + "\r\nx", 1},
    {80, 0, xs(160), xs(80) + "\r\n" + xs(80), 80},
    {80, 79, "ab", "a\r\nb", 1},
    {80, 80, "a", "\r\na", 1},
    {10, 0, "abcdefghij", "abcdefghij", 10},
    {10, 0, "abcdefghijk", "abcdefghij\r\nk", 1},
    {10, 0, "abcdefghijklmnopqrstu", "abcdefghij\r\nklmnopqrst\r\nu", 1},
    {10, 3, "abcdefgh", "abcdefg\r\nh", 1},
    {10, 0, "abcdefghij\nabcdefghij", "abcdefghij\r\nabcdefghij", 10},
    {10, 0, "abcdefghij\rk", "abcdefghij\r\nk", 1},
    // Tabs go to columns 9, 17, 25 and so on, with at least one space.
    {80, 0, "\t", sp(8), 8},
    {80, 0, "a\tb", "a" + sp(7) + "b", 9},
    {80, 7, "\t", sp(1), 8},
    {80, 8, "\t", sp(8), 16},
    {80, 0, "\t\t", sp(16), 16},
    {80, 0, "abcdefg\tx", "abcdefg x", 9},
    {80, 0, "abcdefgh\tx", "abcdefgh" + sp(8) + "x", 17},
    {80, 75, "\t", sp(5), 80},
    {80, 79, "\t", sp(1), 80},
    {80, 72, "\t", sp(8), 80},
    {80, 75, "\tx", sp(5) + "\r\nx", 1},
    {80, 80, "\t", "\r\n" + sp(8), 8},
    {10, 0, "\t", sp(8), 8},
    // The controls.
    {80, 5, "\a", "\a", 5},
    {80, 5, "\n", "\r\n", 0},
    {80, 5, "\r", "\r\n", 0},
    {80, 5, "a\r\nb", "a\r\n\r\nb", 1},
    {80, 5, "\v", "\x1b[H", 0},
    {80, 5, "\f", "\x1b[H\x1b[2J", 0},
    {80, 5, "\x1c", "\x1b[C", 6},
    {80, 5, "\x1d", "\x1b[D", 4},
    {80, 0, "\x1d", "", 0},
    {80, 0, "\x1d" "a", "a", 1},
    // The cursor stops at the last column: what follows is drawn there.
    {80, 79, "\x1c", "", 79},
    {80, 79, "\x1c" "a", "a", 80},
    {80, 5, "\x1e", "\x1b[A", 5},
    {80, 5, "\x1f", "\x1b[B", 5},
    {80, 0, "ab\x1d" "c", "ab\x1b[Dc", 2},
    {80, 0, "\ax", "\ax", 1},
    // Screen symbols take one cell each and wrap like letters.
    {10, 0, std::string(11, '\xB0'),
     "\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\r\n\u2591", 1},
    {80, 0, "\x01" "a\x1b", "\u263A" "a\u2190", 3},
};

TEST(RenderForTerminal, WrapsTabsAndControls)
{
    for (const render_case& c : render_cases) {
        // A copy, because the call moves the column and the table is const.
        unsigned column = c.column;
        std::string out;
        runtime::render_for_terminal(c.in, c.width, column, out);
        EXPECT_EQ(shown(out), shown(c.out))
            << "width " << c.width << ", column " << c.column << ", text " << shown(c.in);
        EXPECT_EQ(column, c.after)
            << "width " << c.width << ", column " << c.column << ", text " << shown(c.in);
    }
}

TEST(RenderForTerminal, TabAtTheEndOfANarrowRow)
{
    // Past the last tab stop of a row the tab still gives at least one space
    // and never more than the row holds.
    for (unsigned start = 0; start < 10; ++start) {
        unsigned column = start;
        std::string out;
        runtime::render_for_terminal("\t", 10, column, out);
        ASSERT_FALSE(out.empty()) << start;
        // Comparing with as many blanks as there are bytes rules out a line break or a cursor
        // sequence, and lets the next check equate bytes with cells.
        EXPECT_EQ(out, sp(out.size())) << start;
        EXPECT_EQ(column, start + out.size()) << start;
        EXPECT_LE(column, 10u) << start;
        // Starts 0 to 7 have the stop at column 8 ahead of them. From 8 and 9 the next stop, 16,
        // lies outside the row, so only the general bounds above apply: from 8, both 9 and 10
        // would pass.
        if (start < 8) {
            EXPECT_EQ(column, 8u) << start;
        }
    }
}

struct symbol_case {
    unsigned byte;
    const char* utf8;
};

// Code page 437 symbols.
const symbol_case symbol_cases[] = {
    {0x01, "\u263A"}, {0x02, "\u263B"}, {0x03, "\u2665"}, {0x04, "\u2666"}, {0x05, "\u2663"},
    {0x06, "\u2660"}, {0x08, "\u25D8"}, {0x0E, "\u266B"}, {0x0F, "\u263C"}, {0x10, "\u25BA"},
    {0x11, "\u25C4"}, {0x14, "\u00B6"}, {0x15, "\u00A7"}, {0x18, "\u2191"}, {0x19, "\u2193"},
    {0x1A, "\u2192"}, {0x1B, "\u2190"}, {0x7F, "\u2302"}, {0x80, "\u00C7"}, {0x81, "\u00FC"},
    {0x82, "\u00E9"}, {0x8E, "\u00C4"}, {0x99, "\u00D6"}, {0x9A, "\u00DC"}, {0x9B, "\u00A2"},
    {0x9C, "\u00A3"}, {0x9D, "\u00A5"}, {0x9E, "\u20A7"}, {0x9F, "\u0192"}, {0xA4, "\u00F1"},
    {0xA8, "\u00BF"}, {0xA9, "\u2310"}, {0xAA, "\u00AC"}, {0xAB, "\u00BD"}, {0xAC, "\u00BC"},
    {0xAD, "\u00A1"}, {0xB0, "\u2591"}, {0xB1, "\u2592"}, {0xB2, "\u2593"}, {0xB3, "\u2502"},
    {0xC4, "\u2500"}, {0xC5, "\u253C"}, {0xCD, "\u2550"}, {0xDB, "\u2588"}, {0xE0, "\u03B1"},
    {0xE1, "\u00DF"}, {0xE3, "\u03C0"}, {0xE4, "\u03A3"}, {0xE5, "\u03C3"}, {0xE6, "\u00B5"},
    {0xE9, "\u0398"}, {0xEA, "\u03A9"}, {0xEC, "\u221E"}, {0xEF, "\u2229"}, {0xF0, "\u2261"},
    {0xF1, "\u00B1"}, {0xF6, "\u00F7"}, {0xF7, "\u2248"}, {0xF8, "\u00B0"}, {0xFA, "\u00B7"},
    {0xFB, "\u221A"}, {0xFD, "\u00B2"}, {0xFE, "\u25A0"}, {0xFF, "\u00A0"},
};

TEST(RenderForTerminal, CodePage437Symbols)
{
    for (const symbol_case& c : symbol_cases) {
        unsigned column = 0;
        std::string out;
        runtime::render_for_terminal(std::string(1, static_cast<char>(c.byte)), 80, column, out);
        EXPECT_EQ(shown(out), shown(c.utf8)) << "byte " << c.byte;
        // The column counts cells, not bytes: the symbol for 0xB0 takes three bytes of UTF-8 but
        // one cell.
        EXPECT_EQ(column, 1u) << "byte " << c.byte;
    }
}

// Decodes UTF-8 strictly; nothing when the bytes are not well formed.
std::optional<std::vector<char32_t>> decode_utf8(std::string_view s)
{
    std::vector<char32_t> cps;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned b = static_cast<unsigned char>(s[i]);
        std::size_t len;
        char32_t cp;
        if (b < 0x80) {
            len = 1;
            cp = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            // 0xC0 and 0xC1 are left out, as they could only begin an overlong form of an ASCII
            // character. They end in the last branch, together with stray continuation bytes and
            // lead bytes above 0xF4.
            len = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            cp = b & 0x07;
        } else {
            return std::nullopt;
        }
        // A sequence cut off by the end of the text is malformed; this check also keeps the loop
        // below from reading past s.
        if (i + len > s.size())
            return std::nullopt;
        for (std::size_t k = 1; k < len; ++k) {
            const unsigned t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80)
                return std::nullopt;
            // Each continuation byte adds six bits: E2 98 BA starts with 2, becomes 0x98 and then
            // 0x263A.
            cp = (cp << 6) | (t & 0x3F);
        }
        // Lead and continuation bytes can be in order and the value still forbidden: E0 80 80 is
        // an overlong zero, F4 90 80 80 gives 0x110000, and the surrogates are no characters.
        // Two-byte forms need no test, since C2 80 is already 0x80.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        cps.push_back(cp);
        i += len;
    }
    return cps;
}

// The bytes that ring or move the cursor instead of being drawn. Others below 32, such as 8 and
// 27, are not among them because they have symbols.
bool is_control_byte(unsigned b)
{
    return b == 7 || b == 9 || b == 10 || b == 11 || b == 12 || b == 13 || (b >= 28 && b <= 31);
}

// Checks that out is well-formed UTF-8 in which the only code points below
// 32 are BEL, CR, LF and the ESC that starts one of the cursor sequences, and
// that neither DEL nor a C1 control appears.
void expect_safe_for_a_terminal(const std::string& out, const std::string& what)
{
    const auto cps = decode_utf8(out);
    ASSERT_TRUE(cps.has_value()) << what << ": not UTF-8: " << shown(out);
    // Going byte by byte is sound here because UTF-8 uses no byte below 0x80 inside a longer
    // sequence. Tab is not let through: it must have become blanks.
    for (std::size_t i = 0; i < out.size(); ++i) {
        const unsigned b = static_cast<unsigned char>(out[i]);
        if (b == 7 || b == 10 || b == 13)
            continue;
        if (b == 27) {
            const std::string_view rest = std::string_view(out).substr(i);
            bool known = false;
            // Near the end of out substr returns fewer bytes, so a sequence cut short compares
            // unequal and counts as stray.
            for (std::string_view seq : {"\x1b[H", "\x1b[2J", "\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D"})
                known = known || rest.substr(0, seq.size()) == seq;
            EXPECT_TRUE(known) << what << ": stray ESC in " << shown(out);
            continue;
        }
        EXPECT_GE(b, 32u) << what << ": raw control byte in " << shown(out);
    }
    // This needs code points: the bytes 0x80 to 0x9F are ordinary continuation bytes, as the 0x98
    // in E2 98 BA.
    for (char32_t cp : *cps)
        EXPECT_FALSE(cp == 0x7F || (cp >= 0x80 && cp <= 0x9F))
            << what << ": DEL or C1 control U+" << std::hex << static_cast<unsigned>(cp);
}

TEST(RenderForTerminal, NoRawControlReachesTheTerminal)
{
    std::set<char32_t> symbols;
    std::string all;
    for (unsigned b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        all += one;
        // From column 4 the letter a, one cell for the byte and the letter b lead to 7, far from
        // the row's end, so no wrap interferes.
        unsigned column = 4;
        std::string out;
        runtime::render_for_terminal("a" + one + "b", 80, column, out);
        expect_safe_for_a_terminal(out, "byte " + std::to_string(b));
        // A control byte may change the column or the row, so only the general check above applies
        // to it.
        if (is_control_byte(b))
            continue;
        // Anything else is drawn in exactly one cell, without a control byte.
        EXPECT_EQ(column, 7u) << "byte " << b;
        // Stricter than the general check, which lets BEL, CR, LF and the cursor sequences pass.
        for (char ch : out)
            EXPECT_GE(static_cast<unsigned>(static_cast<unsigned char>(ch)), 32u) << "byte " << b;
        // Bytes without a printable ASCII form get a symbol of their own.
        if (b >= 1 && (b < 32 || b >= 127)) {
            const auto cps = decode_utf8(out);
            ASSERT_TRUE(cps.has_value());
            // The three are a, the symbol and b, so index 1 below is the symbol.
            ASSERT_EQ(cps->size(), 3u) << "byte " << b << ": " << shown(out);
            EXPECT_GE((*cps)[1], 0xA0u) << "byte " << b;
            // insert reports false for a code point already in the set, which shows two bytes
            // drawn alike.
            EXPECT_TRUE(symbols.insert((*cps)[1]).second) << "byte " << b << " shares its symbol";
        }
    }
    for (unsigned width : {80u, 10u, 1u}) {
        unsigned column = 0;
        std::string out;
        runtime::render_for_terminal(all, width, column, out);
        // The second call goes on from the column the first one left, so the text also starts in
        // the middle of a row or on a full one. At width 1 each drawn cell fills its row.
        runtime::render_for_terminal(all, width, column, out);
        expect_safe_for_a_terminal(out, "all bytes, width " + std::to_string(width));
        EXPECT_LE(column, width);
    }
}

}  // namespace
