// How DOS names meet host names: case-insensitive look-up, the full stop
// after the eighth character, refused names, the 129-byte path limit, other
// drives and absolute names.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "sample.hpp"
#include "support.hpp"

namespace {

using namespace support;
using namespace sample;

TEST(HostNames, LookupIgnoresCase)
{
    expect_cases(both_programs, {
        {.title = "a lower-case host file",
         .args = {"notes.txt", "OUT.DOC"},
         .before = {{"notes.txt", source}},
         .out = converted,
         .after = {{"notes.txt", source}, {"OUT.DOC", converted}}},
        {.title = "a mixed-case host file named in upper case",
         .args = {"NOTES.TXT", "out.doc"},
         .before = {{"Notes.Txt", source}},
         .out = converted,
         .after = {{"Notes.Txt", source}, {"OUT.DOC", converted}}},
        {.title = "a lower-case host directory",
         .args = {"SUB\\FILE.TXT", "OUT"},
         .before = {{"sub/", ""}, {"sub/File.txt", source}},
         .out = converted,
         .after = {{"sub/", ""}, {"sub/File.txt", source}, {"OUT", converted}}},
        {.title = "an output into a lower-case host directory",
         .args = {"IN.TXT", "DOCS\\OUT.DOC"},
         .before = {{"IN.TXT", source}, {"docs/", ""}},
         .out = converted,
         .after = {{"IN.TXT", source}, {"docs/", ""}, {"docs/OUT.DOC", converted}}},
        {.title = "an existing lower-case output keeps its spelling",
         .args = {"IN.TXT", "OUT.DOC"},
         .before = {{"IN.TXT", source}, {"out.doc", "old"}},
         .out = converted,
         .after = {{"IN.TXT", source}, {"out.doc", converted}}},
        // Several host files answer to the name: the exact upper-case
        // spelling wins, else the first in byte order.
        {.title = "the upper-case spelling wins",
         .args = {"notes.txt", "OUT"},
         .before = {{"NOTES.TXT", "upper\r\n"}, {"Notes.txt", "mixed\r\n"}, {"notes.txt", "lower\r\n"}},
         .out = "upper\r\n",
         .after = {{"NOTES.TXT", "upper\r\n"}, {"Notes.txt", "mixed\r\n"}, {"notes.txt", "lower\r\n"},
                   {"OUT", "upper\r\n"}}},
        {.title = "else the first in byte order",
         .args = {"notes.txt", "OUT"},
         .before = {{"notes.txt", "lower\r\n"}, {"nOTES.TXT", "odd\r\n"}, {"Notes.txt", "mixed\r\n"}},
         .out = "mixed\r\n",
         .after = {{"notes.txt", "lower\r\n"}, {"nOTES.TXT", "odd\r\n"}, {"Notes.txt", "mixed\r\n"},
                   {"OUT", "mixed\r\n"}}},
        {.title = "else the first in byte order, of two",
         .args = {"notes.txt", "OUT"},
         .before = {{"notes.txt", "lower\r\n"}, {"nOTES.TXT", "odd\r\n"}},
         .out = "odd\r\n",
         .after = {{"notes.txt", "lower\r\n"}, {"nOTES.TXT", "odd\r\n"}, {"OUT", "odd\r\n"}}},
    });
}

TEST(HostNames, InPlaceOnALowerCaseHostFile)
{
    expect_cases(both_programs, {
        {.title = "new files get upper-case names",
         .args = {"notes.txt"},
         .before = {{"notes.txt", source}},
         .out = converted,
         .after = {{"notes.txt", converted}, {"NOTES.BAK", source}}},
        {.title = "an old lower-case backup is replaced under its spelling",
         .args = {"notes.txt"},
         .before = {{"notes.txt", source}, {"notes.bak", "old"}},
         .out = converted,
         .after = {{"notes.txt", converted}, {"notes.bak", source}}},
        {.title = "a stale lower-case temporary file is used and gone",
         .args = {"notes.txt"},
         .before = {{"notes.txt", source}, {"notes.$$$", "stale"}},
         .out = converted,
         .after = {{"notes.txt", converted}, {"NOTES.BAK", source}}},
    });
}

// A name of more than eight characters gets a full stop after the eighth.
// A long base name with an extension then has a second full stop, so it is
// refused; in place, the temporary name of a ten-letter input is such a
// name. Directory components get the full stop as well: a long host
// directory name is reached only if the host spells it that way.
TEST(HostNames, NinthCharacterGetsAFullStop)
{
    expect_cases(both_programs, {
        {.title = "an output of ten letters",
         .args = {"IN.TXT", "ABCDEFGHIJ"},
         .before = {{"IN.TXT", source}},
         .out = converted,
         .after = {{"IN.TXT", source}, {"ABCDEFGH.IJ", converted}}},
        {.title = "in lower case, with a final full stop",
         .args = {"IN.TXT", "abcdefghij."},
         .before = {{"IN.TXT", source}},
         .out = converted,
         .after = {{"IN.TXT", source}, {"ABCDEFGH.IJ", converted}}},
        {.title = "an input of ten letters",
         .args = {"ABCDEFGHIJ", "OUT"},
         .before = {{"ABCDEFGH.IJ", source}},
         .out = converted,
         .after = {{"ABCDEFGH.IJ", source}, {"OUT", converted}}},
        {.title = "eight letters are a whole name",
         .args = {"IN.TXT", "ABCDEFGH.TXT"},
         .before = {{"IN.TXT", source}},
         .out = converted,
         .after = {{"IN.TXT", source}, {"ABCDEFGH.TXT", converted}}},
        {.title = "ten letters with an extension",
         .args = {"IN.TXT", "ABCDEFGHIJ.TXT"},
         .before = {{"IN.TXT", source}},
         .fatal_message = "Bad file name",
         .status = 1,
         .unchanged = true},
        {.title = "nine letters with an extension",
         .args = {"IN.TXT", "ABCDEFGHI.TXT"},
         .before = {{"IN.TXT", source}},
         .fatal_message = "Bad file name",
         .status = 1,
         .unchanged = true},
        {.title = "the temporary name of a ten-letter input",
         .args = {"ABCDEFGHIJ"},
         .before = {{"ABCDEFGH.IJ", source}},
         .fatal_message = "Bad file name",
         .status = 1,
         .unchanged = true},
        {.title = "a long directory name spelt by the host with the full stop",
         .args = {"IN.TXT", "longdirname\\OUT"},
         .before = {{"IN.TXT", source}, {"LONGDIRN.AME/", ""}},
         .out = converted,
         .after = {{"IN.TXT", source}, {"LONGDIRN.AME/", ""}, {"LONGDIRN.AME/OUT", converted}}},
        {.title = "a long directory name spelt by the host without it",
         .args = {"IN.TXT", "LONGDIRNAME\\OUT"},
         .before = {{"IN.TXT", source}, {"longdirname/", ""}},
         .fatal_message = "Path not found",
         .status = 1,
         .unchanged = true},
    });
}

TEST(HostNames, RefusedOutputNames)
{
    const std::vector<std::string> names = {
        "A+B", "A<B", "A>B", "A,B", "A;B", "A=B", "A[B", "A]B", "A|B", "A\"B", "A*B", "A?B",
        "AB:C", "A\tB", "A\x01" "B", "A\x7F" "B", "A\xE9" "B", "SUB\\A+B.TXT", "A+B\\OUT",
    };
    std::vector<std::string> titles;
    for (const std::string& name : names)
        titles.push_back(visible(name));
    std::vector<file_case> cases;
    for (std::size_t i = 0; i < names.size(); ++i)
        cases.push_back({.title = titles[i].c_str(),
                         .args = {"IN.TXT", names[i]},
                         .before = {{"IN.TXT", source}, {"SUB/", ""}},
                         .fatal_message = "Bad file name",
                         .status = 1,
                         .unchanged = true});
    expect_cases(both_programs, cases);
}

// A refused input name is " not found", even when a host file of that name
// exists. The line shows the name as built: name, full stop, extension.
TEST(HostNames, RefusedInputNames)
{
    const auto refused = [](const char* title, std::string word, std::string host,
                            std::string built) {
        return file_case{.title = title,
                         .args = {std::move(word), "OUT.TXT"},
                         .before = {{std::move(host), source}},
                         .out = built + " not found\r\n",
                         .status = 1,
                         .unchanged = true};
    };
    expect_cases({kaldor}, {
        refused("a plus sign", "A+B.TXT", "A+B.TXT", "A+B.TXT"),
        refused("a comma", "a,b", "A,B", "A,B."),
        refused("an asterisk", "A*B", "A*B", "A*B."),
        refused("a question mark", "A?", "A?", "A?."),
        refused("an equals sign", "X=Y.Z", "X=Y.Z", "X=Y.Z"),
        refused("a byte above 127", "caf\xE9.txt", "CAF\xE9.TXT", "CAF\xE9.TXT"),
    });
}

// The full path, "C:\" included, may hold 129 bytes and no more. With an
// absolute name the limit does not depend on the working directory: the
// 129-byte name gets as far as the host (its directories are missing).
TEST(HostNames, PathLimit)
{
    std::string dirs;
    for (int i = 0; i < 13; ++i)
        dirs += "\\AAAAAAAA";
    const std::string fits = dirs + "\\ABCDE.TXT";    // 3 + 13 * 9 - 1 + 1 + 9 = 129
    const std::string too_long = dirs + "\\ABCDEF.TXT";
    ASSERT_EQ(fits.size() + 2, 129u);
    std::string relative;
    for (int i = 0; i < 14; ++i)
        relative += "ABCDEFGH\\";
    relative += "X";
    const tree before = {{"IN.TXT", source}};
    expect_cases({kaldor}, {
        {.title = "129 bytes",
         .args = {"IN.TXT", fits},
         .before = before,
         .fatal_message = "Path not found",
         .status = 1,
         .unchanged = true},
        {.title = "130 bytes",
         .args = {"IN.TXT", too_long},
         .before = before,
         .fatal_message = "Bad file name",
         .status = 1,
         .unchanged = true},
        {.title = "200 letters",
         .args = {"IN.TXT", std::string(200, 'A')},
         .before = before,
         .fatal_message = "Bad file name",
         .status = 1,
         .unchanged = true},
        {.title = "a relative name of 130 bytes",
         .args = {"IN.TXT", relative},
         .before = before,
         .fatal_message = "Bad file name",
         .status = 1,
         .unchanged = true},
        {.title = "an input of 130 bytes",
         .args = {too_long, "OUT"},
         .before = before,
         .out = too_long + " not found\r\n",
         .status = 1,
         .unchanged = true},
    });
}

// A relative name is counted without the working directory, as if it stood
// at C:\: every relative name works from a deep directory as from a short
// one, and the 129 bytes are those of "C:\" and the name's own components.
TEST(HostNames, PathLimitLeavesOutTheWorkingDirectory)
{
    scratch s;
    std::string deep = s.work;
    while (deep.size() < 300) {
        deep += "/" + std::string(40, 'd');
        make_dir(deep);
    }
    // Names of exactly 126 bytes (129 with "C:\"): eight-letter directories
    // and a last component that fills up.
    std::string dirs;
    while (dirs.size() + 9 + 8 <= 126) {
        dirs += std::string(8, 'A') + "\\";
        std::string host = dirs;
        std::replace(host.begin(), host.end(), '\\', '/');
        make_dir(deep + "/" + host);
    }
    // The last component has nine bytes: five letters, a full stop and three;
    // one letter more makes 130.
    ASSERT_EQ(126 - dirs.size(), 9u);
    const std::string fits = dirs + "BBBBB.BBB";
    const std::string over = dirs + "BBBBBB.BBB";
    const struct {
        const char* title;
        std::string out;
        const char* failure;  // the fatal report's message, or none
    } cases[] = {
        {"129 bytes", fits, nullptr},
        {"130 bytes", over, "Bad file name"},
        // A name with "." or ".." is split at its first full stop on the
        // command line, so those are counted in the unit tests of the names.
    };
    write_file(deep + "/in.txt", source);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        run_setup how;
        how.cwd = deep;
        how.args = {"in.txt", c.out};
        const run_result r = run_with(s, kaldor, how);
        if (c.failure == nullptr) {
            EXPECT_TRUE(exited(r, 0));
            EXPECT_EQ(r.out, shown);
        } else {
            EXPECT_TRUE(exited(r, 1));
            EXPECT_EQ(r.out, std::string(banner) + report(c.failure, kaldor, "0005:0002"));
        }
    }
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        run_setup how;
        how.cwd = deep;
        how.args = {"in.txt", "out.txt"};
        const run_result r = run_with(s, p, how);
        EXPECT_TRUE(exited(r, 0));
        EXPECT_EQ(r.out, shown);
        EXPECT_EQ(read_file(deep + "/OUT.TXT"), converted);
        how.args = {"in.txt"};
        const run_result in_place = run_with(s, p, how);
        EXPECT_TRUE(exited(in_place, 0));
        EXPECT_EQ(in_place.out, shown);
        EXPECT_EQ(read_file(deep + "/in.txt"), converted);
        EXPECT_EQ(read_file(deep + "/IN.BAK"), source);
        write_file(deep + "/in.txt", source);
        ::unlink((deep + "/IN.BAK").c_str());
    }
}

// The working directory is taken as the host has it: components that DOS
// would refuse or rewrite are fine there.
TEST(HostNames, WorkingDirectoryIsTakenAsItIs)
{
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        scratch s;
        const std::string odd = "Odd.Dir.name with spaces+x";
        make_dir(s.at(odd));
        write_file(s.at(odd + "/IN.TXT"), source);
        run_setup how;
        how.args = {"IN.TXT", "OUT.DOC"};
        how.cwd = s.at(odd);
        const run_result r = run_with(s, p, how);
        EXPECT_TRUE(exited(r, 0));
        EXPECT_EQ(r.out, shown);
        how.args = {"in.txt"};
        const run_result again = run_with(s, p, how);
        EXPECT_TRUE(exited(again, 0));
        EXPECT_EQ(snapshot(s.work), (tree{{odd + "/", ""},
                                          {odd + "/IN.TXT", converted},
                                          {odd + "/IN.BAK", source},
                                          {odd + "/OUT.DOC", converted}}));
    }
}

TEST(HostNames, OtherDrives)
{
    std::vector<file_case> cases;
    for (const char* name : {"D:X", "d:x", "Z:\\OUT.TXT", "A:OUT"})
        cases.push_back({.title = name,
                         .args = {"IN.TXT", name},
                         .before = {{"IN.TXT", source}},
                         .fatal_message = "Device unavailable",
                         .status = 1,
                         .unchanged = true});
    expect_cases(both_programs, cases);
    expect_case(kaldor, {.title = "an input on another drive",
                         .args = {"D:X", "OUT"},
                         .out = "D:X. not found\r\n",
                         .status = 1,
                         .unchanged = true});
}

// An absolute name from the host's root, when the scratch directory's own
// path is a valid DOS path.
TEST(HostNames, AbsoluteName)
{
    scratch s;
    std::string dos;
    for (std::size_t from = 1; from <= s.work.size();) {
        std::size_t k = s.work.find('/', from);
        if (k == std::string::npos)
            k = s.work.size();
        const std::string part = s.work.substr(from, k - from);
        if (part.size() > 8 || part.find_first_not_of(
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") != std::string::npos)
            GTEST_SKIP() << "the scratch path " << s.work << " is no DOS path";
        dos += "\\" + part;
        from = k + 1;
    }
    write_file(s.at("IN.TXT"), source);
    const run_result r = run(s, kaldor, {"C:" + dos + "\\in.txt", dos + "\\out.txt"});
    EXPECT_TRUE(exited(r, 0));
    EXPECT_EQ(r.out, shown);
    EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", source}, {"OUT.TXT", converted}}));

    // Another spelling of the input as the output.
    const file_state before = state_of(s.at("IN.TXT"));
    age(s.at("IN.TXT"));
    const file_state aged = state_of(s.at("IN.TXT"));
    const run_result same = run(s, kaldor, {"IN.TXT", dos + "\\IN.TXT"});
    EXPECT_TRUE(exited(same, 1));
    EXPECT_EQ(same.out, std::string(banner) + report("File already open", kaldor, "0005:0002"));
    EXPECT_EQ(state_of(s.at("IN.TXT")), aged);
    EXPECT_EQ(before.ino, aged.ino);
    EXPECT_EQ(read_file(s.at("IN.TXT")), source);
}

}  // namespace
