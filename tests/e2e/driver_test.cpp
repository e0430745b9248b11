// The command line and the files of a run: which files are read, written,
// kept as a backup or left alone, what the console shows, and the status.
#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using namespace support;
using namespace std::string_literals;

// Three lines without backslashes, so both programs give the same result.
const std::string source = "Say  \"hi\" <x>\r\n.PA 2\r\n\tend  \r\n";
// Traced from source: the two spaces after Say become one. The quote after a space gives <169> and
// the one after a letter gives <170>. Each angle bracket is doubled. The .PA line loses its text
// but keeps its line end, so it leaves an empty line. The leading tab stays while the two spaces
// after end are dropped. No line holds a carriage return or line feed of its own, so this one
// string serves both as the file's bytes and as the redirected console text.
const std::string converted = "Say <169>hi<170> <<x>>\r\n\r\n\tend\r\n";

// Each row: title, words, files before, standard output after the banner,
// the fatal report (message and location) if any, exit status, files after.
const std::vector<file_case> driver_cases = {
    {"named output",
     {"IN.TXT", "OUT.DOC"},
     {{"IN.TXT", source}, {"IN.BAK", "old backup"}, {"IN.$$$", "stale"}},
     converted, nullptr, nullptr, 0,
     {{"IN.TXT", source}, {"IN.BAK", "old backup"}, {"IN.$$$", "stale"}, {"OUT.DOC", converted}}},
    {"named output replaces an existing file",
     {"IN.TXT", "OUT.DOC"},
     {{"IN.TXT", source}, {"OUT.DOC", std::string(3000, 'z')}},
     converted, nullptr, nullptr, 0,
     {{"IN.TXT", source}, {"OUT.DOC", converted}}},
    {"in place replaces the old backup and the stale temporary file",
     {"IN.TXT"},
     {{"IN.TXT", source}, {"IN.BAK", "old backup"}, {"IN.$$$", "stale"}},
     converted, nullptr, nullptr, 0,
     {{"IN.TXT", converted}, {"IN.BAK", source}}},
    {"in place without an old backup",
     {"IN.TXT"},
     {{"IN.TXT", source}},
     converted, nullptr, nullptr, 0,
     {{"IN.TXT", converted}, {"IN.BAK", source}}},
    {"lower case on the command line",
     {"in.txt"},
     {{"IN.TXT", source}, {"IN.BAK", "old backup"}},
     converted, nullptr, nullptr, 0,
     {{"IN.TXT", converted}, {"IN.BAK", source}}},
    {"input without an extension",
     {"IN"},
     {{"IN", source}},
     converted, nullptr, nullptr, 0,
     {{"IN", converted}, {"IN.BAK", source}}},
    {"spaces around the words",
     {"  IN.TXT ", " OUT "},
     {{"IN.TXT", source}},
     converted, nullptr, nullptr, 0,
     {{"IN.TXT", source}, {"OUT", converted}}},
    {"an empty word is refused before anything is opened",
     {"IN.TXT", ""},
     {{"IN.TXT", source}, {"IN.$$$", "stale"}},
     std::string(usage_block), nullptr, nullptr, 1,
     {}, true, {}, one_file_at_a_time},
    {"a word of nothing but spaces is refused",
     {"   ", "IN.TXT"},
     {{"IN.TXT", source}},
     std::string(usage_block), nullptr, nullptr, 1,
     {}, true, {}, one_file_at_a_time},
    {"an empty word alone is refused",
     {""},
     {{"IN.TXT", source}},
     std::string(usage_block), nullptr, nullptr, 1,
     {}, true, {}, one_file_at_a_time},
    {"a second word that is only a full stop",
     {"IN.TXT", "."},
     {{"IN.TXT", source}, {"IN.BAK", "old backup"}},
     converted, nullptr, nullptr, 0,
     {{"IN.TXT", converted}, {"IN.BAK", source}}},
    {"the temporary name given explicitly",
     {"IN.TXT", "IN.$$$"},
     {{"IN.TXT", source}, {"IN.BAK", "old backup"}},
     converted, nullptr, nullptr, 0,
     {{"IN.TXT", converted}, {"IN.BAK", source}}},
    {"the temporary name given explicitly in lower case",
     {"in.txt", "in.$$$"},
     {{"IN.TXT", source}},
     converted, nullptr, nullptr, 0,
     {{"IN.TXT", converted}, {"IN.BAK", source}}},
    {"a $$$ name without a full stop is an ordinary output",
     {"AB.TXT", "AB$$$"},
     {{"AB.TXT", source}, {"AB.BAK", "old backup"}},
     converted, nullptr, nullptr, 0,
     {{"AB.TXT", source}, {"AB.BAK", "old backup"}, {"AB$$$", converted}}},
    {"another name with the extension $$$ is an ordinary output",
     {"AB.TXT", "CD.$$$"},
     {{"AB.TXT", source}},
     converted, nullptr, nullptr, 0,
     {{"AB.TXT", source}, {"CD.$$$", converted}}},
    {"only the first two full stops count",
     {"A.B.C", "X"},
     {{"A.B", source}},
     converted, nullptr, nullptr, 0,
     {{"A.B", source}, {"X", converted}}},
    {"only the first two full stops count in place",
     {"A.B.C"},
     {{"A.B", source}},
     converted, nullptr, nullptr, 0,
     {{"A.B", converted}, {"A.BAK", source}}},
    {"a path with a backslash",
     {"SUB\\FILE.TXT", "OUT"},
     {{"SUB/", ""}, {"SUB/FILE.TXT", source}},
     converted, nullptr, nullptr, 0,
     {{"SUB/", ""}, {"SUB/FILE.TXT", source}, {"OUT", converted}}},
    {"a path with a slash in lower case",
     {"sub/file.txt", "out"},
     {{"SUB/", ""}, {"SUB/FILE.TXT", source}},
     converted, nullptr, nullptr, 0,
     {{"SUB/", ""}, {"SUB/FILE.TXT", source}, {"OUT", converted}}},
    {"in place in a directory",
     {"SUB\\FILE.TXT"},
     {{"SUB/", ""}, {"SUB/FILE.TXT", source}},
     converted, nullptr, nullptr, 0,
     {{"SUB/", ""}, {"SUB/FILE.TXT", converted}, {"SUB/FILE.BAK", source}}},
    {"a directory name with a full stop splits the name there",
     {"MY.DIR\\FILE.TXT"},
     {{"MY.DIR/", ""}, {"MY.DIR/FILE.TXT", source}},
     "MY.DIR\\FILE not found\r\n", nullptr, nullptr, 1,
     {}, true, {},
     "'MY.DIR\\FILE.TXT': not found: the command line splits a DOS name at its first full stop, "
     "so a directory name cannot hold one"},
    {"a parent directory leaves an empty name and extension",
     {"..\\IN.TXT"},
     {{"IN.TXT", source}},
     ". not found\r\n", nullptr, nullptr, 1,
     {}, true, {}, "'..\\IN.TXT': not found: no such file"},
    {"the output naming the input",
     {"IN.TXT", "IN.TXT"},
     {{"IN.TXT", source}},
     "", "File already open", "0005:0002", 1,
     {}, true, {},
     "IN.TXT: cannot create: it is open in this run already (File already open): the input, or "
     "the file behind standard input or output"},
    {"the output naming the input in another case",
     {"IN.TXT", "in.txt"},
     {{"IN.TXT", source}},
     "", "File already open", "0005:0002", 1,
     {}, true, {},
     "in.txt: cannot create: it is open in this run already (File already open): the input, or "
     "the file behind standard input or output"},
    {"an input with the extension $$$ is its own temporary file",
     {"IN.$$$"},
     {{"IN.$$$", source}},
     "", "File already open", "0005:0002", 1,
     {}, true, {},
     "'IN.$$$': cannot create: it is open in this run already (File already open): the input, or "
     "the file behind standard input or output"},
    {"an output with the extension BAK is an ordinary output",
     {"IN.TXT", "IN.BAK"},
     {{"IN.TXT", source}, {"IN.BAK", "old backup"}},
     converted, nullptr, nullptr, 0,
     {{"IN.TXT", source}, {"IN.BAK", converted}}},
    {"a missing input",
     {"NOPE.TXT"},
     {},
     "NOPE.TXT not found\r\n", nullptr, nullptr, 1,
     {}, false, {}, "NOPE.TXT: not found: no such file"},
    {"a missing input with an output name",
     {"nope.txt", "out.txt"},
     {},
     "NOPE.TXT not found\r\n", nullptr, nullptr, 1,
     {}, false, {}, "nope.txt: not found: no such file"},
    {"a missing input without an extension",
     {"NOPE"},
     {},
     "NOPE. not found\r\n", nullptr, nullptr, 1,
     {}, false, {}, "NOPE: not found: no such file"},
    {"a tab is not trimmed from the tail",
     {"\t"},
     {},
     "\t. not found\r\n", nullptr, nullptr, 1,
     {}, false, {}, "$'\\011': not found: no such file"},
    {"an empty input",
     {"IN.TXT", "OUT.TXT"},
     {{"IN.TXT", ""}},
     "", nullptr, nullptr, 0,
     {{"IN.TXT", ""}, {"OUT.TXT", ""}}},
    {"an empty input in place",
     {"IN.TXT"},
     {{"IN.TXT", ""}, {"IN.BAK", "old backup"}},
     "", nullptr, nullptr, 0,
     {{"IN.TXT", ""}, {"IN.BAK", ""}}},
    {"an input that is only a Ctrl-Z, in place",
     {"IN.TXT"},
     {{"IN.TXT", "\x1A"}},
     "", nullptr, nullptr, 0,
     {{"IN.TXT", ""}, {"IN.BAK", "\x1A"}}},
    // kaldor *.txt: the second file would be overwritten with the first's text.
    {"three words are refused",
     {"a.txt", "b.txt", "c.txt"},
     {{"a.txt", source}, {"b.txt", "keep"}, {"c.txt", "keep too"}},
     std::string(usage_block), nullptr, nullptr, 1,
     {}, true, {}, one_file_at_a_time},
    {"four words are refused",
     {"IN.TXT", "OUT.DOC", "EXTRA", "MORE.TXT"},
     {{"IN.TXT", source}},
     std::string(usage_block), nullptr, nullptr, 1,
     {}, true, {}, one_file_at_a_time},
    {"--help alone",
     {"--help"},
     {{"IN.TXT", source}},
     std::string(usage_block), nullptr, nullptr, 0,
     {}, true},
    {"--version alone",
     {"--version"},
     {{"IN.TXT", source}},
     "", nullptr, nullptr, 0,
     {}, true},
    {"--HELP is a file name",
     {"--HELP"},
     {},
     "--HELP. not found\r\n", nullptr, nullptr, 1,
     {}, false, {}, "--HELP: not found: no such file (for help: {program} --help)"},
    {"--help with another word is a file name",
     {"--help", "x"},
     {},
     "--HELP. not found\r\n", nullptr, nullptr, 1,
     {}, false, {}, "--help: not found: no such file (for help: {program} --help)"},
    {"./--help is a file name",
     {"./--help"},
     {},
     "--HELP. not found\r\n", nullptr, nullptr, 1,
     {}, false, {}, "./--help: not found: no such file"},
    {"./ before the input, in place",
     {"./in.txt"},
     {{"IN.TXT", source}},
     converted, nullptr, nullptr, 0,
     {{"IN.TXT", converted}, {"IN.BAK", source}}},
    {"./ repeated",
     {"././in.txt"},
     {{"IN.TXT", source}},
     converted, nullptr, nullptr, 0,
     {{"IN.TXT", converted}, {"IN.BAK", source}}},
    {"./ before both names",
     {"./a.txt", "./a.doc"},
     {{"a.txt", source}, {"a", "no extension: untouched"}},
     converted, nullptr, nullptr, 0,
     {{"a.txt", source}, {"a", "no extension: untouched"}, {"A.DOC", converted}}},
    {"./ before the same name twice",
     {"a.txt", "./a.txt"},
     {{"a.txt", source}, {"a", "untouched"}},
     "", "File already open", "0005:0002", 1,
     {}, true, {},
     "./a.txt: cannot create: it is open in this run already (File already open): the input, "
     "or the file behind standard input or output"},
    // find . -name '*.txt' -exec kaldor {} \;
    {"a name as find gives it, in a directory",
     {"./sub/notes.txt"},
     {{"sub/", ""}, {"sub/notes.txt", source}},
     converted, nullptr, nullptr, 0,
     {{"sub/", ""}, {"sub/notes.txt", converted}, {"sub/NOTES.BAK", source}}},
    {"../ is kept",
     {"../IN.TXT"},
     {{"IN.TXT", source}},
     ". not found\r\n", nullptr, nullptr, 1,
     {}, true, {}, "../IN.TXT: not found: no such file"},
    {"a quoted name with a space is one name",
     {"my letter.txt"},
     {{"my", source}, {"letter.txt", "keep"}},
     "MY LETTER.TXT not found\r\n", nullptr, nullptr, 1,
     {}, true, {}, "'my letter.txt': not found: a DOS name holds no space"},
    {"a quoted name with a space as the output",
     {"IN.TXT", "my letter.txt"},
     {{"IN.TXT", source}, {"my", "keep"}, {"letter.txt", "keep"}},
     "MY LETTER.TXT not found\r\n", nullptr, nullptr, 1,
     {}, true, {}, "'my letter.txt': not found: a DOS name holds no space"},
    {"a name with a space keeps its spaces between the words",
     {"  IN.TXT   OUT "},
     {{"IN.TXT", source}},
     "IN.TXT   OUT not found\r\n", nullptr, nullptr, 1,
     {}, true, {}, "'IN.TXT   OUT': not found: a DOS name holds no space"},
    {"the current drive",
     {"IN.TXT", "c:out.doc"},
     {{"IN.TXT", source}},
     converted, nullptr, nullptr, 0,
     {{"IN.TXT", source}, {"OUT.DOC", converted}}},
    {"an output in a missing directory",
     {"IN.TXT", "NODIR\\OUT.TXT"},
     {{"IN.TXT", source}},
     "", "Path not found", "0005:0002", 1,
     {}, true, {}, "'NODIR\\OUT.TXT': cannot create: No such file or directory"},
    // The command tail ends at the first carriage return, whichever word
    // holds it, and is not cut at any length.
    {"a carriage return ends the tail",
     {"IN.TXT\rOUT.DOC"},
     {{"IN.TXT", source}},
     converted, nullptr, nullptr, 0,
     {{"IN.TXT", converted}, {"IN.BAK", source}}},
    {"a carriage return at the start of the second word",
     {"IN.TXT", "\rOUT.DOC"},
     {{"IN.TXT", source}},
     converted, nullptr, nullptr, 0,
     {{"IN.TXT", converted}, {"IN.BAK", source}}},
    {"a carriage return after the second word",
     {"IN.TXT", "OUT.DOC\rX"},
     {{"IN.TXT", source}},
     converted, nullptr, nullptr, 0,
     {{"IN.TXT", source}, {"OUT.DOC", converted}}},
    {"a second word far to the right still names the output",
     {"IN.TXT" + std::string(200, ' '), "OUT.DOC"},
     {{"IN.TXT", source}},
     converted, nullptr, nullptr, 0,
     {{"IN.TXT", source}, {"OUT.DOC", converted}}},
};

// Every row must hold for both programs, so text added to a row cannot contain anything the two
// convert differently, such as a backslash code. Those differences belong in a test that picks its
// expected line by p.full_rules, as the next one does.
TEST(Driver, CommandLinesAndFiles)
{
    // The rows fill file_case by position, so a field inserted in the middle of that type would
    // shift the values behind it. Rows that expect no change give an empty tree followed by true;
    // in the rows for a missing input both trees are empty and the flag stays false.
    expect_cases(both_programs, driver_cases);
}

// The example run of the documentation, byte for byte on the console and in
// the file.
TEST(Driver, WholeRun)
{
    // One input takes in several rules: a dot command that leaves an empty line, leading, doubled
    // and trailing spaces, both kinds of quote, and a pair of backslash codes. The closing byte 26
    // ends the text with nothing behind it. A hex escape takes in every hex digit that follows, so
    // text added after it needs a separate literal, as in "\x1A" "junk".
    const std::string input = ".PL 66\r\n  \"Hello,\" she said.  \\BBold\\b text \r\n\x1A";
    // The quote after the leading spaces opens as <169>, and the one after the comma closes as
    // <170>. The two spaces after the full stop shrink to one, the codes B and b turn into <B> and
    // <D>, and the space before the line end goes.
    const std::string kaldor_line = "<169>Hello,<170> she said. <B>Bold<D> text";
    // Quotes and spaces come out as in the line above; only the two backslash codes differ, being
    // kept as they were typed. The doubled backslash in the literal is a single one in the data.
    const std::string temp_line = "<169>Hello,<170> she said. \\BBold\\b text";
    for (const program& p : both_programs) {
        // The same checks run once for each program, so the trace is what tells which of them a
        // failure belongs to.
        SCOPED_TRACE(p.name);
        // full_rules is true for the program that applies backslash codes, and it alone decides
        // which of the two expected lines is used.
        const std::string line = p.full_rules ? kaldor_line : temp_line;
        // Each pass has its own scratch, so an OUT.TXT written by the first program cannot satisfy
        // the checks on the second.
        scratch s;
        write_file(s.at("IN.TXT"), input);
        // Naming an output leaves the input as it is and makes no backup; with IN.TXT alone the
        // run would replace it and leave IN.BAK beside it.
        const run_result r = run(s, p, {"IN.TXT", "OUT.TXT"});
        // EXPECT lets the test go on after a failure, so the console and the files are still
        // compared and the other program still gets its turn.
        EXPECT_TRUE(exited(r, 0));
        // The banner is written out here instead of being taken from the shared constant, so a
        // wrong change to that constant cannot pass unnoticed. Its own text ends at the first
        // carriage return and line feed; the second pair is the empty line left by .PL 66. Both
        // programs print the same banner, the name KALDOR included.
        EXPECT_EQ(r.out, "KALDOR Plaintext Converer, Version 1.0\r\n\r\n" + line + "\r\n");
        // The whole directory is compared, so a leftover temporary file or an unwanted backup
        // fails the test too. The input must still end in its byte 26, while the output ends after
        // the last line end without one. The parentheses around the tree keep the commas inside
        // its braces from splitting the macro's arguments.
        EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", input}, {"OUT.TXT", "\r\n" + line + "\r\n"}}));
    }
}

// The module name in the fatal report, written out in full for each program.
TEST(Driver, FatalReportNamesTheModule)
{
    // Only the module name differs between the two texts. It fills eight places: KALDOR10 takes
    // them all, while TEMP is padded with four spaces, and one more space separates it from the
    // word at. Trimming the run of five spaces would break the comparison.
    const struct {
        // A reference, so each row uses the shared program object itself and makes no copy of it.
        const program& prog;
        // The complete standard output, from the banner to the last line end, and not just the
        // report. It is spelled out without the report helper, so that a mistake in the helper
        // cannot hide one in the programs.
        const char* expected;
    } cases[] = {
        {kaldor,
         "KALDOR Plaintext Converer, Version 1.0\r\n"
         "\r\nPath not found in line No line number in module KALDOR10 at address 0005:0002\r\n"},
        {temp,
         "KALDOR Plaintext Converer, Version 1.0\r\n"
         "\r\nPath not found in line No line number in module TEMP     at address 0005:0002\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prog.name);
        scratch s;
        // The content does not matter as long as it would be shown if converted: its absence from
        // the expected text proves that the run stops before the first line is echoed.
        write_file(s.at("IN.TXT"), "text\r\n");
        // NODIR is never created in the scratch directory, so opening the output is the step that
        // fails; the input itself exists and is found.
        const run_result r = run(s, c.prog, {"IN.TXT", "NODIR\\OUT.TXT"});
        EXPECT_TRUE(exited(r, 1));
        // The right side is a C string, but the comparison with r.out is by content, not by
        // address.
        EXPECT_EQ(r.out, c.expected);
        // The failed run must leave nothing behind: neither the missing directory, nor an output,
        // nor a changed input.
        EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", "text\r\n"}}));
    }
}

// A fatal report in the middle of the run comes after the lines already
// shown, and the output holds the lines written before it.
TEST(Driver, FatalReportAfterEarlierLines)
{
    // The third line, 32767 characters long, is the one that stops the run. Two short lines before
    // it show what survives, and the line three after it shows that nothing further is converted.
    // The std::string in the middle is also what lets the literals on both sides be joined with a
    // plus.
    const std::string input = "one\r\ntwo\r\n" + std::string(32767, 'a') + "\r\nthree\r\n";
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        scratch s;
        write_file(s.at("IN.TXT"), input);
        // With a separate output name, the partly written result can be read from OUT.TXT and the
        // input can be checked for being untouched.
        const run_result r = run(s, p, {"IN.TXT", "OUT.TXT"});
        // The status is 1 even though two lines were converted, so a caller can tell that the
        // output is incomplete.
        EXPECT_TRUE(exited(r, 1));
        // The order matters here: the two echoed lines must reach standard output ahead of the
        // report, and no part of the long line may appear. The report takes the program because of
        // its module name, and its address is 0003:0001, not the 0005:0002 seen when the output
        // cannot be created.
        EXPECT_EQ(r.out, std::string(banner) + "one\r\ntwo\r\n" +
                             report("Illegal function call", p, "0003:0001"));
        // The two finished lines must be in the file although the run ended early, so a program
        // that holds back its output has to write it out on the fatal path as well. Not one byte
        // of the long line may follow them.
        EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", input}, {"OUT.TXT", "one\r\ntwo\r\n"}}));
    }
}

}  // namespace
