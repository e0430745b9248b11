#include "runtime/names.hpp"

#include <gtest/gtest.h>

#include "reference/names_reference.hpp"

#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

using runtime::device;
using runtime::error;
using runtime::normalise_name;

const char* const work = "/tmp/work";

struct name_case {
    std::string name;
    std::string full;  // empty when refused
    error err = error::none;
};

const name_case accepted_cases[] = {
    // Upper case, "/" as "\", relative to the working directory.
    {"in.txt", "C:\\tmp\\work\\IN.TXT"},
    {"IN.TXT", "C:\\tmp\\work\\IN.TXT"},
    {"In.TxT", "C:\\tmp\\work\\IN.TXT"},
    {"sub/file.txt", "C:\\tmp\\work\\SUB\\FILE.TXT"},
    {"sub\\file.txt", "C:\\tmp\\work\\SUB\\FILE.TXT"},
    {"IN.$$$", "C:\\tmp\\work\\IN.$$$"},
    {"in.bak", "C:\\tmp\\work\\IN.BAK"},
    // From the root.
    {"\\docs\\file.txt", "C:\\DOCS\\FILE.TXT"},
    {"/docs/file.txt", "C:\\DOCS\\FILE.TXT"},
    {"/tmp/work/in.txt", "C:\\TMP\\WORK\\IN.TXT"},
    {"\\", "C:\\"},
    // The drive C: and nothing else.
    {"C:IN.TXT", "C:\\tmp\\work\\IN.TXT"},
    {"c:in.txt", "C:\\tmp\\work\\IN.TXT"},
    {"C:\\IN.TXT", "C:\\IN.TXT"},
    {"c:/in.txt", "C:\\IN.TXT"},
    {"C:..\\x", "C:\\tmp\\X"},
    // "." and "..", within the name and into the working directory.
    {".", "C:\\tmp\\work"},
    {".\\in.txt", "C:\\tmp\\work\\IN.TXT"},
    {"a\\.\\b", "C:\\tmp\\work\\A\\B"},
    {"a\\b\\..\\c", "C:\\tmp\\work\\A\\C"},
    {"..", "C:\\tmp"},
    {"..\\in.txt", "C:\\tmp\\IN.TXT"},
    {"../in.txt", "C:\\tmp\\IN.TXT"},
    {"a\\..\\..\\in", "C:\\tmp\\IN"},
    {"..\\..\\in.txt", "C:\\IN.TXT"},
    {"..\\..\\..\\..\\in.txt", "C:\\IN.TXT"},
    {"..\\..\\..\\x\\..\\y", "C:\\Y"},
    {"\\..\\in.txt", "C:\\IN.TXT"},
    {"\\a\\..\\..\\b", "C:\\B"},
    {"..\\work\\in", "C:\\tmp\\WORK\\IN"},
    // A full stop at the end means no extension.
    {"IN.", "C:\\tmp\\work\\IN"},
    {"sub.\\in.", "C:\\tmp\\work\\SUB\\IN"},
    // A full stop before the ninth character.
    {"ABCDEFGH", "C:\\tmp\\work\\ABCDEFGH"},
    {"ABCDEFGHI", "C:\\tmp\\work\\ABCDEFGH.I"},
    {"ABCDEFGHIJ", "C:\\tmp\\work\\ABCDEFGH.IJ"},
    {"abcdefghij", "C:\\tmp\\work\\ABCDEFGH.IJ"},
    {"ABCDEFGHIJ.", "C:\\tmp\\work\\ABCDEFGH.IJ"},
    {"ABCDEFGH.TXT", "C:\\tmp\\work\\ABCDEFGH.TXT"},
    {"\\ABCDEFGHIJ\\X", "C:\\ABCDEFGH.IJ\\X"},
    {"ABCDEFGHIJ\\..\\X", "C:\\tmp\\work\\X"},
    // Characters that are not refused.
    {"a b", "C:\\tmp\\work\\A B"},
    {"!#$%&'()", "C:\\tmp\\work\\!#$%&'()"},
    {"-@^_`{}~", "C:\\tmp\\work\\-@^_`{}~"},
};

const name_case refused_cases[] = {
    // A second full stop in one component.
    {"A.B.C", "", error::bad_file_name},
    {"A..B", "", error::bad_file_name},
    {"...", "", error::bad_file_name},
    {"DIR.X\\A.B.C", "", error::bad_file_name},
    {"A.B.C\\..\\X", "", error::bad_file_name},
    {"ABCDEFGHIJ.TXT", "", error::bad_file_name},
    {"ABCDEFGHI.TXT", "", error::bad_file_name},
    {"abcdefghi.txt", "", error::bad_file_name},
    {"SUB.DIR\\ABCDEFGHI.TXT", "", error::bad_file_name},
    {"\\ABCDEFGHI.X\\Y", "", error::bad_file_name},
    // Refused characters anywhere in the name.
    {"A+B\\C", "", error::bad_file_name},
    {"..\\A|B", "", error::bad_file_name},
    {"C:\\A:B", "", error::bad_file_name},
    {"1:X", "", error::bad_file_name},
    {"NUL.T?T", "", error::bad_file_name},
    {"*.*", "", error::bad_file_name},
    // Another drive.
    {"D:X", "", error::device_unavailable},
    {"d:\\x", "", error::device_unavailable},
    {"A:IN.TXT", "", error::device_unavailable},
    {"Z:", "", error::device_unavailable},
};

void check(const name_case& c, std::string_view cwd)
{
    const runtime::dos_name n = normalise_name(c.name, cwd);
    EXPECT_EQ(n.err, c.err) << '"' << c.name << "\" in " << cwd;
    if (c.err == error::none) {
        EXPECT_EQ(n.full, c.full) << '"' << c.name << "\" in " << cwd;
        EXPECT_EQ(n.kind, device::none) << '"' << c.name << "\" in " << cwd;
    }
}

TEST(NormaliseName, AcceptedNames)
{
    for (const name_case& c : accepted_cases)
        check(c, work);
}

TEST(NormaliseName, RefusedNames)
{
    for (const name_case& c : refused_cases)
        check(c, work);
}

TEST(NormaliseName, EveryByteInAName)
{
    const char* const refused_chars = "\"+,:;<=>[]|*?";
    for (unsigned b = 0; b < 256; ++b) {
        const char ch = static_cast<char>(b);
        const std::string name = std::string("AB") + ch + "C";
        const runtime::dos_name n = normalise_name(name, work);
        const bool refused = b < 32 || b > 126 || (b != 0 && std::strchr(refused_chars, ch) != nullptr);
        if (refused) {
            EXPECT_EQ(n.err, error::bad_file_name) << "byte " << b;
            continue;
        }
        std::string want = "C:\\tmp\\work\\AB";
        if (b == '/' || b == '\\')
            want += '\\';
        else if (b >= 'a' && b <= 'z')
            want += static_cast<char>(b - 'a' + 'A');
        else
            want += ch;
        want += 'C';
        EXPECT_EQ(n.err, error::none) << "byte " << b;
        EXPECT_EQ(n.full, want) << "byte " << b;
    }
}

TEST(NormaliseName, WorkingDirectoryIsTakenAsItIs)
{
    // The host's own directory names are neither refused nor rewritten.
    const struct {
        const char* cwd;
        name_case name;
    } cases[] = {
        {"/", {"in", "C:\\IN"}},
        {"/", {"..\\in", "C:\\IN"}},
        {"/tmp/my dir+x.a.b", {"in", "C:\\tmp\\my dir+x.a.b\\IN"}},
        {"/Home/User", {"in", "C:\\Home\\User\\IN"}},
        {"/tmp/work/", {"in", "C:\\tmp\\work\\IN"}},
        {"/tmp/averyverylongdirectoryname", {"in", "C:\\tmp\\averyverylongdirectoryname\\IN"}},
        {"/tmp/a;b", {"..\\in", "C:\\tmp\\IN"}},
        // A name from the root does not look at the working directory at all.
        {"/tmp/my dir+x.a.b", {"\\in", "C:\\IN"}},
    };
    for (const auto& c : cases)
        check(c.name, c.cwd);
}

TEST(NormaliseName, PartsFromTheWorkingDirectoryAndFromTheName)
{
    runtime::dos_name n = normalise_name("in.txt", work);
    EXPECT_EQ(n.parts, (std::vector<std::string>{"tmp", "work", "IN.TXT"}));
    EXPECT_EQ(n.host_parts, 2u);

    n = normalise_name("..\\sub\\in", work);
    EXPECT_EQ(n.parts, (std::vector<std::string>{"tmp", "SUB", "IN"}));
    EXPECT_EQ(n.host_parts, 1u);

    n = normalise_name("..\\..\\..\\in", work);
    EXPECT_EQ(n.parts, (std::vector<std::string>{"IN"}));
    EXPECT_EQ(n.host_parts, 0u);

    n = normalise_name("\\tmp\\work\\in", work);
    EXPECT_EQ(n.parts, (std::vector<std::string>{"TMP", "WORK", "IN"}));
    EXPECT_EQ(n.host_parts, 0u);
}

TEST(NormaliseName, PathLimitCountsTheResolvedPath)
{
    const std::string c12 = "\\AAAAAAAA.AAA";  // 13 bytes with its backslash
    std::string nine;                          // C:\ and nine components: 119 bytes
    for (int i = 0; i < 9; ++i)
        nine += c12;
    ASSERT_EQ(normalise_name(nine, work).full.size(), 119u);

    struct limit_case {
        std::string name;
        std::size_t length;  // of the measured name, 0 when refused
    };
    // measured: the full path for a name from the root, the name as counted
    // for a relative one.
    const auto expect_limits = [](const auto& cases, std::string runtime::dos_name::*measured) {
        for (const limit_case& c : cases) {
            const runtime::dos_name n = normalise_name(c.name, work);
            if (c.length == 0) {
                EXPECT_EQ(n.err, error::bad_file_name) << c.name;
            } else {
                EXPECT_EQ(n.err, error::none) << c.name;
                EXPECT_EQ((n.*measured).size(), c.length) << c.name;
            }
        }
    };
    const limit_case from_root[] = {
        {nine + "\\BBBBB.BBB", 129},
        {nine + "\\BBBBB.BBBB", 0},
        {nine + "\\BBBBBBBB.B", 0},
        // The inserted full stop counts; a dropped one does not.
        {nine + "\\BBBBBBBB", 128},
        {nine + "\\BBBBBBBBB", 0},
        {nine + "\\BBBBBBBB.", 128},
        // What counts is the path after "." and ".." are resolved.
        {nine + "\\BBBBB.BBB\\X\\..", 129},
        {nine + "\\.\\.\\BBBBB.BBB", 129},
        {nine + "\\X\\..\\BBBBB.BBBB", 0},
        {"C:" + nine + "\\BBBBB.BBB", 129},
    };
    expect_limits(from_root, &runtime::dos_name::full);

    // A relative name is counted without the working directory, as if it
    // stood at C:\: "C:\" and its own components after "." and ".." are
    // resolved among them; a ".." with nothing of the name before it counts
    // as the two bytes "..".
    std::string eight = nine.substr(1 + 13, std::string::npos);  // drop "\" and one component
    ASSERT_EQ(normalise_name(eight, work).counted.size(), 106u);
    const std::string base = eight + "\\BBBBB.BBB";  // 116 bytes counted
    const limit_case relative[] = {
        {base + "\\BBBBBBBB.BBB", 129},
        {base + "\\BBBBBBBB\\BBBB", 0},
        {"x\\..\\" + base + "\\BBBBBBBB.BBB", 129},
        {".\\" + base + "\\BBBBBBBB.BBB", 129},
        {"..\\" + base, 119},
        {"..\\" + base + "\\BBBBB.BBB", 129},
        {"..\\" + base + "\\BBBBBB.BBB", 0},
        {"..\\..\\" + base + "\\BBBBBB", 129},
        {"..\\..\\" + base + "\\BBBBBBB", 0},
    };
    expect_limits(relative, &runtime::dos_name::counted);

    // The working directory is never counted: a deep one refuses nothing,
    // and the whole path still leads through it.
    const std::string deep = "/" + std::string(300, 'd');
    EXPECT_EQ(normalise_name(".", deep).err, error::none);
    EXPECT_EQ(normalise_name(".", deep).counted, "C:\\");
    const runtime::dos_name x = normalise_name("X", deep);
    EXPECT_EQ(x.err, error::none);
    EXPECT_EQ(x.counted, "C:\\X");
    EXPECT_EQ(x.full, "C:\\" + std::string(300, 'd') + "\\X");
    EXPECT_EQ(normalise_name("..\\X", deep).full, "C:\\X");
    EXPECT_EQ(normalise_name("..\\X", deep).counted, "C:\\..\\X");
    EXPECT_EQ(normalise_name(base + "\\BBBBBBBB.BBB", deep).err, error::none);
    // From the root the name is the whole path.
    EXPECT_EQ(normalise_name("\\X", deep).counted, "C:\\X");
}

// The plain reading of the rules gives every answer of the tables above,
// field by field.
TEST(NormaliseName, AgreesWithTheReference)
{
    for (const std::span<const name_case> table : {std::span<const name_case>(accepted_cases), std::span<const name_case>(refused_cases)})
        for (const name_case& c : table)
            for (const char* cwd : {work, "/", "/tmp/my dir+x.a.b"})
                EXPECT_TRUE(reference::same(normalise_name(c.name, cwd), reference::normalise_name(c.name, cwd)))
                    << '"' << c.name << "\" in " << cwd;
}

struct device_case {
    std::string name;
    device dev;
};

TEST(NormaliseName, DevicesInEveryDirectoryAndWithEveryExtension)
{
    const device_case cases[] = {
        {"CON", device::con},
        {"con", device::con},
        {"CON.TXT", device::con},
        {"\\DOCS\\CON", device::con},
        {"NUL", device::nul},
        {"nul", device::nul},
        {"NUL.", device::nul},
        {"NUL.TXT", device::nul},
        {"\\DOCS\\NUL", device::nul},
        {"sub\\nul.txt", device::nul},
        {"..\\NUL", device::nul},
        {"C:NUL", device::nul},
        {"C:\\NUL.X", device::nul},
        {"AUX", device::other},
        {"PRN", device::other},
        {"prn.doc", device::other},
        {"COM1", device::other},
        {"COM2", device::other},
        {"COM3", device::other},
        {"COM4.X", device::other},
        {"LPT1", device::other},
        {"LPT2", device::other},
        {"\\A\\B\\LPT3", device::other},
        // Not devices.
        {"COM5", device::none},
        {"COM", device::none},
        {"LPT4", device::none},
        {"LPT", device::none},
        {"CONX", device::none},
        {"XCON", device::none},
        {"NULL", device::none},
        {"NULL.TXT", device::none},
        {"NU", device::none},
        {"CON1", device::none},
        {"AUX2", device::none},
    };
    for (const device_case& c : cases) {
        const runtime::dos_name n = normalise_name(c.name, work);
        EXPECT_EQ(n.err, error::none) << c.name;
        EXPECT_EQ(n.kind, c.dev) << c.name;
    }

    // Every spelling names the one device, and two devices differ.
    const std::string nul = normalise_name("NUL", work).full;
    EXPECT_FALSE(nul.empty());
    for (const char* other : {"nul.txt", "\\DOCS\\NUL", "..\\NUL.", "C:\\NUL.X"})
        EXPECT_EQ(normalise_name(other, work).full, nul) << other;
    EXPECT_NE(normalise_name("CON", work).full, nul);
    EXPECT_NE(normalise_name("COM1", work).full, normalise_name("COM2", work).full);
}

struct why_case {
    std::string name;  // as the user gave it, a host path
    std::string why;   // empty: no rule keeps a DOS name from it
};

const std::string eight_and_three = "a DOS name has at most 8 characters before the full stop and 3 after";
const std::string directory_stop =
    "the command line splits a DOS name at its first full stop, so a directory name cannot hold one";
// "/" and thirteen directories of eight letters: 117 bytes after "C:\".
const std::string thirteen_dirs = [] {
    std::string s;
    for (int i = 0; i < 13; ++i)
        s += "/aaaaaaaa";
    return s;
}();

const why_case why_cases[] = {
    // Names that a DOS name reaches.
    {"notes.txt", ""},
    {"NOTES.TXT", ""},
    {"sub/notes.txt", ""},
    {"sub\\notes.txt", ""},
    {"abcdefgh.txt", ""},
    {"notes.", ""},
    {"notes", ""},
    {"c:notes.txt", ""},
    {"C:/notes.txt", ""},
    {"..", ""},
    {thirteen_dirs + "/abcde.txt", ""},  // 129 bytes
    // The 8.3 form.
    {"chapter_1.txt", eight_and_three},
    {"CHAPTER10.TXT", eight_and_three},
    {"abcdefghi", eight_and_three},
    {"notes.text", eight_and_three},
    {"sub/averylongname", eight_and_three},
    {"notes.old.txt", "a DOS name has at most one full stop"},
    {"a..b", "a DOS name has at most one full stop"},
    // A full stop in a directory name, "." and ".." included.
    {"old.d/a.txt", directory_stop},
    {"../a.txt", directory_stop},
    {"./a.txt", directory_stop},
    {"/srv/v1.2/a", directory_stop},
    // Bytes and characters.
    {"a+b.txt", "a DOS name cannot hold the character +"},
    {"a*b", "a DOS name cannot hold the character *"},
    {"ab:c", "a DOS name cannot hold the character :"},
    {"x\"y", "a DOS name cannot hold the character \""},
    {"caf\xE9.txt", "a DOS name holds no byte below 32 or above 126"},
    {"a\tb", "a DOS name holds no byte below 32 or above 126"},
    {"del\x7F", "a DOS name holds no byte below 32 or above 126"},
    // The drive and the length.
    {"d:notes.txt", "the only drive is C:"},
    {"Z:/x", "the only drive is C:"},
    {thirteen_dirs + "/abcdef.txt", "a DOS path has at most 129 bytes"},  // 130 bytes
};

TEST(WhyNoDosName, SaysWhichRuleKeepsTheNameFromTheFile)
{
    for (const why_case& c : why_cases)
        EXPECT_EQ(runtime::why_no_dos_name(c.name), c.why) << '"' << c.name << '"';
}

}  // namespace
