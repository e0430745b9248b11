/*
 * Pins string helpers for trimming, field picking and shell quoting with literal inputs and
 * results. The trimming helpers change the caller's string, so their tests also look at the state
 * left behind. Field picking and quoting are judged by their return value alone.
 */
#include "text/strings.hpp"

#include <gtest/gtest.h>

namespace {

struct trim_case {
    std::string in;
    std::string out;
};

TEST(TrimChar, RemovesTheCharacterFromBothEndsInPlace)
{
    const trim_case cases[] = {
        {"   ", ""},
        {"", ""},
        {"  a b  ", "a b"},
        {" \tx ", "\tx"},
        {"\t x \t", "\t x \t"},
        {"x", "x"},
    };
    for (const trim_case& c : cases) {
        // Trimmed as a copy, so that the failure message can still show the input.
        std::string s = c.in;
        const std::string& r = text::trim_char(s, ' ');
        EXPECT_EQ(s, c.out) << '"' << c.in << '"';
        EXPECT_EQ(&r, &s) << "returns the caller's string";
    }
}

TEST(StripEnds, EachSideAlone)
{
    std::string s = "..a.b..";
    // Both calls work on the same s: the second starts from "a.b..", and the inner dot survives.
    EXPECT_EQ(text::strip_leading(s, '.'), "a.b..");
    EXPECT_EQ(text::strip_trailing(s, '.'), "a.b");
    std::string dots = "...";
    EXPECT_EQ(text::strip_trailing(dots, '.'), "");
}

struct field_case {
    std::string s;
    int n;
    char d;
    std::string field;
};

// Fields count from 1, and a missing one is empty. A run of spaces separates once, so field 2 of
// "A  B C" is "B", but each dot counts, so field 2 of "A..B" is empty.
TEST(FieldOf, PicksTheNthField)
{
    const field_case cases[] = {
        {"IN.TXT", 1, '.', "IN"},
        {"IN.TXT", 2, '.', "TXT"},
        {"IN", 2, '.', ""},
        {"IN", 1, '.', "IN"},
        {".TXT", 1, '.', ""},
        {".TXT", 2, '.', "TXT"},
        {"IN.", 2, '.', ""},
        {"A.B.C", 1, '.', "A"},
        {"A.B.C", 2, '.', "B"},
        {"A..B", 1, '.', "A"},
        {"A..B", 2, '.', ""},
        {"A  B C", 2, ' ', "B"},
        {"A  B C", 3, ' ', "C"},
        {"A", 2, ' ', ""},
        {"", 1, '.', ""},
        {"", 2, '.', ""},
        {"IN.TXT   OUT ", 2, ' ', "OUT"},
        {"A ", 2, ' ', ""},
        {"..\\IN.TXT", 1, '.', ""},
        {"..\\IN.TXT", 2, '.', ""},
    };
    for (const field_case& c : cases)
        EXPECT_EQ(text::field_of(c.s, c.n, c.d), c.field)
            << "field " << c.n << " of \"" << c.s << "\" at '" << c.d << "'";
}

TEST(FieldOf, HighBytesAreOrdinary)
{
    // Where char is signed, \xff is -1 and \x80 is -128.
    EXPECT_EQ(text::field_of("\xff.\x80", 2, '.'), "\x80");
}

// Plain names stay bare and others get single quotes, where a quote is closed, escaped and
// reopened. Control bytes switch to $'...' with three octal digits, so newline, 10, becomes \012
// and a following digit cannot join the escape.
TEST(ShellQuoted, PastesBackAsTheSameName)
{
    const struct {
        std::string name, quoted;
    } cases[] = {
        {"NOTES.TXT", "NOTES.TXT"},
        {"/srv/a_b-c/x+y,z=1@2%:3", "/srv/a_b-c/x+y,z=1@2%:3"},
        {"/srv/docs/NOTES.$$$", "'/srv/docs/NOTES.$$$'"},
        {"my docs/a.txt", "'my docs/a.txt'"},
        {"it's", "'it'\\''s'"},
        {"", "''"},
        {"caf\xc3\xa9.txt", "'caf\xc3\xa9.txt'"},
        {"a\033b\\c'd", "$'a\\033b\\\\c\\'d'"},
        {"\x7f\n", "$'\\177\\012'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::shell_quoted(c.name), c.quoted) << c.name;
}

}  // namespace

