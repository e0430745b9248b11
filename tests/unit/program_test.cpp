#include "runtime/program.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct tail_case {
    std::vector<std::string> args;  // after the program's name
    std::string tail;
};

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
        std::vector<const char*> argv = {"kaldor"};
        for (const std::string& a : c.args)
            argv.push_back(a.c_str());
        std::string shown;
        for (const std::string& a : c.args)
            shown += "[" + a + "]";
        EXPECT_EQ(runtime::command_tail(static_cast<int>(argv.size()), argv.data()), c.tail) << shown;
    }
}

TEST(CommandTail, LongTailsAreNotCut)
{
    const std::string word(300, 'a');
    const char* argv[] = {"temp", word.c_str(), word.c_str()};
    EXPECT_EQ(runtime::command_tail(3, argv), std::string(300, 'A') + " " + std::string(300, 'A'));
}

}  // namespace
