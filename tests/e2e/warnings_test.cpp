// The lines on standard error that lead the user on: the warnings of a run
// that succeeds (Unix line ends, text after a Ctrl-Z), names quoted so that
// they can be pasted back, and the hint to --help. Each row states the exact
// line; a row without one expects nothing on standard error.
#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using namespace support;
using namespace std::string_literals;

// A program file as a binary: a header of 190 bytes without a line end, the
// Ctrl-Z that ends the text, and 35473 bytes of code with every byte value.
const std::string header(190, 'M');
const std::string program_file = [] {
    std::string code;
    for (std::size_t i = 0; i < 35473; ++i)
        code += static_cast<char>((i * 7 + 3) % 256);
    return header + "\x1A" + code;
}();

const std::string unix_text = "one\ntwo\n";
const std::string unix_converted = "one\ntwo\n\r\n";
const std::string unix_echo = "one\r\ntwo\r\n\r\n";  // each line feed shown as a line end

const std::string long_unix_text = [] {
    std::string t;
    for (int i = 0; i < 600; ++i)
        t += std::string(70, 'y') + "\n";
    return t;
}();

// After a Ctrl-Z, 64 KiB are looked at: a byte of text just inside them
// warns, one just past them does not.
const std::string padded_to_window = "a\r\n\x1A" + std::string(65535, '\0');

// Each row: title, words, files before, standard output after the banner,
// the fatal report if any, exit status, files after, unchanged, standard
// input, the line on standard error after "PROGRAM: ", standard input from a
// pipe.
const std::vector<file_case> warning_cases = {
    {"CON from a pipe with Unix line ends",
     {"CON", "OUT.TXT"},
     {},
     unix_echo, nullptr, nullptr, 0,
     {{"OUT.TXT", unix_converted}}, false, unix_text,
     "CON: warning: it holds line feeds but no carriage return (Unix line ends), so it was read "
     "as one line; convert it first: awk '{ printf \"%s\\r\\n\", $0 }' | {program} CON OUT.TXT",
     true},
    {"CON in place from a pipe with Unix line ends",
     {"con"},
     {},
     unix_echo + unix_converted, nullptr, nullptr, 0,
     {}, false, unix_text,
     "con: warning: it holds line feeds but no carriage return (Unix line ends), so it was read "
     "as one line; convert it first: awk '{ printf \"%s\\r\\n\", $0 }' | {program} CON",
     true},
    {"a file with Unix line ends, in place",
     {"notes.txt"},
     {{"notes.txt", unix_text}},
     unix_echo, nullptr, nullptr, 0,
     {{"notes.txt", unix_converted}, {"NOTES.BAK", unix_text}}, false, {},
     "notes.txt: warning: it holds line feeds but no carriage return (Unix line ends), so it was "
     "read as one line; convert it first: awk '{ printf \"%s\\r\\n\", $0 }' notes.txt > "
     "NOTES.DOS"},
    {"a name that needs quotes",
     {"it's.txt", "OUT"},
     {{"it's.txt", unix_text}},
     unix_echo, nullptr, nullptr, 0,
     {{"it's.txt", unix_text}, {"OUT", unix_converted}}, false, {},
     "'it'\\''s.txt': warning: it holds line feeds but no carriage return (Unix line ends), so it "
     "was read as one line; convert it first: awk '{ printf \"%s\\r\\n\", $0 }' 'it'\\''s.txt' > "
     "'IT'\\''S.DOS'"},
    {"a name that needs quotes in the hint for a long line",
     {"it's.txt", "OUT"},
     {{"it's.txt", long_unix_text}},
     "", "Illegal function call", "0003:0001", 1,
     {{"it's.txt", long_unix_text}, {"OUT", ""}}, false, {},
     "'it'\\''s.txt': line 1 is too long (Illegal function call): it holds line feeds but no "
     "carriage return, so the file has Unix line ends; convert it first: "
     "awk '{ printf \"%s\\r\\n\", $0 }' 'it'\\''s.txt' > 'IT'\\''S.DOS'"},
    {"a binary file",
     {"PROG.COM", "PROG.TXT"},
     {{"PROG.COM", program_file}},
     header + "\r\n", nullptr, nullptr, 0,
     {{"PROG.COM", program_file}, {"PROG.TXT", header + "\r\n"}}, false, {},
     "PROG.COM: warning: the text ended at a Ctrl-Z (byte 26) at offset 190 (from 0); the 35473 "
     "bytes after it were not converted"},
    {"a binary file through CON from a pipe: only what was read is looked at",
     {"CON", "PROG.TXT"},
     {},
     "x\r\n", nullptr, nullptr, 0,
     {{"PROG.TXT", "x\r\n"}}, false, "x\r\n\x1A\x01\x02",
     "CON: warning: the text ended at a Ctrl-Z (byte 26) at offset 3 (from 0); the bytes after "
     "it were not converted",
     true},
    {"both: the Ctrl-Z is named",
     {"IN.TXT", "OUT.TXT"},
     {{"IN.TXT", "a\nb\x1A" "c"}},
     "a\r\nb\r\n", nullptr, nullptr, 0,
     {{"IN.TXT", "a\nb\x1A" "c"}, {"OUT.TXT", "a\nb\r\n"}}, false, {},
     "IN.TXT: warning: the text ended at a Ctrl-Z (byte 26) at offset 3 (from 0); the 1 byte "
     "after it was not converted"},
    {"Ctrl-Z padding gives no warning",
     {"IN.TXT", "OUT.TXT"},
     {{"IN.TXT", "a\r\n\x1A" + std::string(100, '\x1A') + "\0\0\r\n"s}},
     "a\r\n", nullptr, nullptr, 0,
     {{"IN.TXT", "a\r\n\x1A" + std::string(100, '\x1A') + "\0\0\r\n"s}, {"OUT.TXT", "a\r\n"}}},
    {"a Ctrl-Z followed by CR LF gives no warning",
     {"IN.TXT"},
     {{"IN.TXT", "a\r\n\x1A\r\n"}},
     "a\r\n", nullptr, nullptr, 0,
     {{"IN.TXT", "a\r\n"}, {"IN.BAK", "a\r\n\x1A\r\n"}}},
    {"text at the last byte of the 64 KiB after a Ctrl-Z",
     {"IN.TXT", "OUT.TXT"},
     {{"IN.TXT", padded_to_window + "t"}},
     "a\r\n", nullptr, nullptr, 0,
     {{"IN.TXT", padded_to_window + "t"}, {"OUT.TXT", "a\r\n"}}, false, {},
     "IN.TXT: warning: the text ended at a Ctrl-Z (byte 26) at offset 3 (from 0); the 65536 "
     "bytes after it were not converted"},
    {"text past the 64 KiB after a Ctrl-Z is not looked at",
     {"IN.TXT", "OUT.TXT"},
     {{"IN.TXT", padded_to_window + "\0t"s}},
     "a\r\n", nullptr, nullptr, 0,
     {{"IN.TXT", padded_to_window + "\0t"s}, {"OUT.TXT", "a\r\n"}}},
    {"a name with a control byte",
     {"a\x1B" "b.txt"},
     {{"a\x1B" "b.txt", "x\r\n"}},
     "A\x1B" "B.TXT not found\r\n", nullptr, nullptr, 1,
     {}, true, {},
     "$'a\\033b.txt': not found: a DOS name holds no byte below 32 or above 126"},
    {"an option that is not one",
     {"-h"},
     {},
     "-H. not found\r\n", nullptr, nullptr, 1,
     {}, true, {}, "-h: not found: no such file (for help: {program} --help)"},
    {"an option with a space",
     {"-x y"},
     {},
     "-X Y not found\r\n", nullptr, nullptr, 1,
     {}, true, {}, "'-x y': not found: a DOS name holds no space (for help: {program} --help)"},
    {"a name that begins with -, as the output",
     {"IN.TXT", "-o"},
     {{"IN.TXT", "a\r\n"}},
     "a\r\n", nullptr, nullptr, 0,
     {{"IN.TXT", "a\r\n"}, {"-O", "a\r\n"}}},
    {"./ before a name that begins with -: no hint",
     {"./-h"},
     {},
     "-H. not found\r\n", nullptr, nullptr, 1,
     {}, true, {}, "./-h: not found: no such file"},
};

TEST(Driver, WarningsAndHints)
{
    expect_cases(both_programs, warning_cases);
}

}  // namespace
