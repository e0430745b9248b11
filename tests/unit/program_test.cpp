/*
 * Checks how a DOS-style command tail and a parsed request are derived from argc and argv. The
 * tables hold arguments without the program's name; the loops put a fixed first element in front,
 * point an argv at the table's strings and compare the result with the row. The tail rows pin
 * joining, trimming, cutting and upper-casing, while the command line rows pin the request chosen,
 * the arguments kept and what is reported about a name with a space.
 */
#include "runtime/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct tail_case {
    std::vector<std::string> args;  // after the program's name
    std::string tail;
};

// Arguments are joined with one space each before leading spaces are skipped, so "" and "a" give "
// a" and then "A", while "a", "", "b" keeps both separators. The cut comes after the join too: "x"
// and "\ry" leave "X " with its separator. The literal "\x01" "a\x7f" is split because a hex
// escape would otherwise take the a as another digit.
const tail_case tail_cases[] = {
    {{"  in.txt", "out "}, "IN.TXT OUT "},
    {{}, ""},
    {{""}, ""},
    {{"  "}, ""},
    {{" ", " "}, ""},
    {{"in.txt"}, "IN.TXT"},
    {{"in.txt", "out.doc"}, "IN.TXT OUT.DOC"},
    {{"a", "b", "c"}, "A B C"},
    {{"abc xyz"}, "ABC XYZ"},
    {{"", "a"}, "A"},
    {{"a", "", "b"}, "A  B"},
    {{" ", " a"}, "A"},
    // Only code 32 is skipped at the start; everything at the end stays.
    {{"\tin"}, "\tIN"},
    {{" \t in"}, "\t IN"},
    {{"a \t "}, "A \t "},
    {{"a", " "}, "A  "},
    // Cut at the first carriage return, which may come from any argument.
    {{"a\rb", "c"}, "A"},
    {{"x", "\ry"}, "X "},
    {{"\r"}, ""},
    {{"  \r  x"}, ""},
    {{"a\nb"}, "A\nB"},
    // Only a to z change.
    {{"`az{"}, "`AZ{"},
    {{"@[\\]^_"}, "@[\\]^_"},
    {{"C:\\docs\\file.txt"}, "C:\\DOCS\\FILE.TXT"},
    {{"\xE9t\xE9", "\xFF\x80"}, "\xE9T\xE9 \xFF\x80"},
    {{"\x01" "a\x7f"}, "\x01" "A\x7f"},
};

TEST(CommandTail, ArgumentsAsDosDeliversThem)
{
    for (const tail_case& c : tail_cases) {
        // No null pointer ends this array, so the count passed along is its only bound. The
        // pointers stay valid because c refers to the table itself, not to a copy.
        std::vector<const char*> argv = {"kaldor"};
        for (const std::string& a : c.args)
            argv.push_back(a.c_str());
        // Brackets mark where each argument ends; without them a failure for {"  "} could not be
        // told from one for {" ", ""}.
        std::string shown;
        for (const std::string& a : c.args)
            shown += "[" + a + "]";
        EXPECT_EQ(runtime::command_tail(static_cast<int>(argv.size()), argv.data()), c.tail) << shown;
    }
}

// Rows may stop after the request: the remaining members then default to empty strings, an empty
// list and false.
struct command_line_case {
    const char* title;
    std::vector<std::string> args;  // after the program's name
    runtime::request what;
    std::vector<std::string> kept{};  // the arguments kept, for convert
    std::string spaced{};             // for spaced_name: as the tail makes it
    std::string spaced_as_typed{};    // and as given, cut and trimmed the same way
    // Judged before trimming: "-o x" sets it, but " -x y" does not, although its trimmed form
    // begins with "-".
    bool spaced_is_dash = false;      // that argument, as given, begins with "-"
};

using runtime::request;

// Order matters: more than two arguments are refused even if the first is --help or one holds a
// space. With two spaced names the first is reported. For .//x.txt the extra slash goes as well,
// since dropping just ./ would leave the absolute path /x.txt.
const command_line_case command_line_cases[] = {
    {"no arguments", {}, request::convert, {}},
    {"one name", {"in.txt"}, request::convert, {"in.txt"}},
    {"two names", {"in.txt", "out.txt"}, request::convert, {"in.txt", "out.txt"}},
    // Refused before anything else is looked at.
    {"three names", {"a", "b", "c"}, request::refused},
    {"four names", {"a", "b", "c", "d"}, request::refused},
    {"three, the first --help", {"--help", "b", "c"}, request::refused},
    {"three, one holding a space", {"a b", "c", "d"}, request::refused},
    {"an empty argument", {""}, request::refused},
    {"only spaces", {"   "}, request::refused},
    {"an empty output", {"in.txt", ""}, request::refused},
    {"an empty input", {"", "out.txt"}, request::refused},
    {"only spaces as the output", {"in.txt", " "}, request::refused},
    // --help and --version alone and spelt exactly so.
    {"--help", {"--help"}, request::help},
    {"--version", {"--version"}, request::version},
    {"--HELP is a name", {"--HELP"}, request::convert, {"--HELP"}},
    {"--help with a space is a name", {" --help"}, request::convert, {" --help"}},
    {"--help with a name", {"--help", "x"}, request::convert, {"--help", "x"}},
    {"--version as the output", {"x", "--version"}, request::convert, {"x", "--version"}},
    {"./--help is a name", {"./--help"}, request::convert, {"--help"}},
    // A leading ./ names the working directory.
    {"./", {"./x.txt"}, request::convert, {"x.txt"}},
    {"././", {"././x.txt"}, request::convert, {"x.txt"}},
    {".//", {".//x.txt"}, request::convert, {"x.txt"}},
    {"./ alone", {"./"}, request::convert, {"."}},
    {"./ in the output", {"a.txt", "./b.txt"}, request::convert, {"a.txt", "b.txt"}},
    {"../ stays", {"../x.txt"}, request::convert, {"../x.txt"}},
    {"./ inside stays", {"a/./b"}, request::convert, {"a/./b"}},
    {"a hidden name stays", {".x"}, request::convert, {".x"}},
    {"a space before ./", {" ./x"}, request::convert, {" ./x"}},
    // A space between two other bytes: one name, never two.
    {"a spaced input", {"my letter.txt"}, request::spaced_name, {}, "MY LETTER.TXT", "my letter.txt"},
    {"a spaced output", {"in.txt", "x y"}, request::spaced_name, {}, "X Y", "x y"},
    {"the first of two", {"a b", "c d"}, request::spaced_name, {}, "A B", "a b"},
    {"spaces at both ends trimmed", {"  a  b  "}, request::spaced_name, {}, "A  B", "a  b"},
    {"after ./", {"./my letter"}, request::spaced_name, {}, "MY LETTER", "./my letter"},
    {"an option with a space", {"in.txt", "-o x"}, request::spaced_name, {}, "-O X", "-o x", true},
    {"a dash after a space", {" -x y"}, request::spaced_name, {}, "-X Y", "-x y"},
    {"before a carriage return", {"a b\rc"}, request::spaced_name, {}, "A B", "a b"},
    {"spaces at the ends only", {" a "}, request::convert, {" a "}},
    {"a tab is no space", {"a\tb"}, request::convert, {"a\tb"}},
    {"after a carriage return", {"a\r b c"}, request::convert, {"a\r b c"}},
    {"after the carriage return of the input", {"a\r", "b c"}, request::convert, {"a\r", "b c"}},
};

TEST(CommandLine, WhatTheArgumentsAskFor)
{
    for (const command_line_case& c : command_line_cases) {
        // The checks below carry no text of their own and do not stop the loop, so this title
        // tells which row failed.
        SCOPED_TRACE(c.title);
        std::vector<const char*> argv = {"kaldor"};
        for (const std::string& a : c.args)
            argv.push_back(a.c_str());
        const runtime::command_line got =
            runtime::read_command_line(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(got.what, c.what);
        // Kept arguments are compared for conversions alone; the other rows leave them unstated.
        if (c.what == request::convert) {
            EXPECT_EQ(got.args, c.kept);
        }
        // Compared for every row, so a request other than spaced_name must leave these two strings
        // empty and the flag false.
        EXPECT_EQ(got.spaced, c.spaced);
        EXPECT_EQ(got.spaced_as_typed, c.spaced_as_typed);
        EXPECT_EQ(got.spaced_is_dash, c.spaced_is_dash);
    }
}

// The expected tail is 300 + 1 + 300 = 601 characters, far beyond the 127 bytes that DOS itself
// has room for.
TEST(CommandTail, LongTailsAreNotCut)
{
    const std::string word(300, 'a');
    const char* argv[] = {"temp", word.c_str(), word.c_str()};
    EXPECT_EQ(runtime::command_tail(3, argv), std::string(300, 'A') + " " + std::string(300, 'A'));
}

}  // namespace
