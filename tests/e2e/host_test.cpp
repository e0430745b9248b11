// How the programs meet the host: case-insensitive names, devices, links,
// refused names, failures of the host and the in-place replacement's care
// for the data.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "harness.hpp"

namespace {

using namespace e2e;
using namespace std::string_literals;

const std::string source = "Say  \"hi\"\r\n<x>\r\n";
const std::string converted = "Say <169>hi<170>\r\n<<x>>\r\n";
const std::string shown = std::string(banner) + converted;

struct file_state {
    ino_t ino = 0;
    long mtime_sec = 0;
    long mtime_nsec = 0;
    unsigned mode = 0;
    bool operator==(const file_state&) const = default;
};

file_state state_of(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return {st.st_ino, static_cast<long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec),
            static_cast<unsigned>(st.st_mode & 07777)};
}

// Puts the modification time well in the past, so that any write shows.
void age(const std::string& path)
{
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The one line on standard error of a failed replacement.
::testing::AssertionResult one_error_line(const run_result& r)
{
    if (r.timed_out || r.exit_code != 1)
        return ::testing::AssertionFailure() << "exit status " << r.exit_code << ", expected 1";
    if (r.err.empty() || r.err.back() != '\n' ||
        std::count(r.err.begin(), r.err.end(), '\n') != 1)
        return ::testing::AssertionFailure() << "standard error is not one line: " << visible(r.err);
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------- names

TEST(HostNames, LookupIgnoresCase)
{
    const struct {
        const char* title;
        tree before;
        std::vector<std::string> args;
        tree after;
    } cases[] = {
        {"a lower-case host file",
         {{"notes.txt", source}}, {"notes.txt", "OUT.DOC"},
         {{"notes.txt", source}, {"OUT.DOC", converted}}},
        {"a mixed-case host file named in upper case",
         {{"Notes.Txt", source}}, {"NOTES.TXT", "out.doc"},
         {{"Notes.Txt", source}, {"OUT.DOC", converted}}},
        {"a lower-case host directory",
         {{"sub/", ""}, {"sub/File.txt", source}}, {"SUB\\FILE.TXT", "OUT"},
         {{"sub/", ""}, {"sub/File.txt", source}, {"OUT", converted}}},
        {"an output into a lower-case host directory",
         {{"IN.TXT", source}, {"docs/", ""}}, {"IN.TXT", "DOCS\\OUT.DOC"},
         {{"IN.TXT", source}, {"docs/", ""}, {"docs/OUT.DOC", converted}}},
        {"an existing lower-case output keeps its spelling",
         {{"IN.TXT", source}, {"out.doc", "old"}}, {"IN.TXT", "OUT.DOC"},
         {{"IN.TXT", source}, {"out.doc", converted}}},
    };
    for (const program& p : both_programs) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(p.name) + ": " + c.title);
            scratch s;
            populate(s.work, c.before);
            const run_result r = run(s, p, c.args);
            EXPECT_TRUE(exited(r, 0));
            EXPECT_EQ(r.out, shown);
            EXPECT_EQ(snapshot(s.work), c.after);
        }
    }
}

TEST(HostNames, ExactUpperCaseMatchWinsElseFirstInByteOrder)
{
    const struct {
        tree before;
        std::string read;
    } cases[] = {
        {{{"NOTES.TXT", "upper\r\n"}, {"Notes.txt", "mixed\r\n"}, {"notes.txt", "lower\r\n"}}, "upper\r\n"},
        {{{"notes.txt", "lower\r\n"}, {"nOTES.TXT", "odd\r\n"}, {"Notes.txt", "mixed\r\n"}}, "mixed\r\n"},
        {{{"notes.txt", "lower\r\n"}, {"nOTES.TXT", "odd\r\n"}}, "odd\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.read);
        scratch s;
        populate(s.work, c.before);
        const run_result r = run(s, kaldor, {"notes.txt", "OUT"});
        EXPECT_TRUE(exited(r, 0));
        EXPECT_EQ(read_file(s.at("OUT")), c.read);
    }
}

TEST(HostNames, InPlaceOnALowerCaseHostFile)
{
    const struct {
        const char* title;
        tree before;
        tree after;
    } cases[] = {
        {"new files get upper-case names",
         {{"notes.txt", source}},
         {{"notes.txt", converted}, {"NOTES.BAK", source}}},
        {"an old lower-case backup is replaced under its spelling",
         {{"notes.txt", source}, {"notes.bak", "old"}},
         {{"notes.txt", converted}, {"notes.bak", source}}},
        {"a stale lower-case temporary file is used and gone",
         {{"notes.txt", source}, {"notes.$$$", "stale"}},
         {{"notes.txt", converted}, {"NOTES.BAK", source}}},
    };
    for (const program& p : both_programs) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(p.name) + ": " + c.title);
            scratch s;
            populate(s.work, c.before);
            const run_result r = run(s, p, {"notes.txt"});
            EXPECT_TRUE(exited(r, 0));
            EXPECT_EQ(r.out, shown);
            EXPECT_EQ(snapshot(s.work), c.after);
        }
    }
}

TEST(HostNames, NinthCharacterGetsAFullStop)
{
    const struct {
        const char* title;
        tree before;
        std::vector<std::string> args;
        std::string out;  // after the banner
        int status;
        tree after;
    } cases[] = {
        {"an output of ten letters",
         {{"IN.TXT", source}}, {"IN.TXT", "ABCDEFGHIJ"},
         converted, 0, {{"IN.TXT", source}, {"ABCDEFGH.IJ", converted}}},
        {"in lower case, with a final full stop",
         {{"IN.TXT", source}}, {"IN.TXT", "abcdefghij."},
         converted, 0, {{"IN.TXT", source}, {"ABCDEFGH.IJ", converted}}},
        {"an input of ten letters",
         {{"ABCDEFGH.IJ", source}}, {"ABCDEFGHIJ", "OUT"},
         converted, 0, {{"ABCDEFGH.IJ", source}, {"OUT", converted}}},
        {"eight letters are a whole name",
         {{"IN.TXT", source}}, {"IN.TXT", "ABCDEFGH.TXT"},
         converted, 0, {{"IN.TXT", source}, {"ABCDEFGH.TXT", converted}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        scratch s;
        populate(s.work, c.before);
        const run_result r = run(s, kaldor, c.args);
        EXPECT_TRUE(exited(r, c.status));
        EXPECT_EQ(r.out, std::string(banner) + c.out);
        EXPECT_EQ(snapshot(s.work), c.after);
    }
}

// Directory components get the full stop as well: a long host directory
// name is reached only if the host spells it that way.
TEST(HostNames, NinthCharacterInADirectory)
{
    {
        scratch s;
        populate(s.work, {{"IN.TXT", source}, {"LONGDIRN.AME/", ""}});
        const run_result r = run(s, kaldor, {"IN.TXT", "longdirname\\OUT"});
        EXPECT_TRUE(exited(r, 0));
        EXPECT_EQ(snapshot(s.work),
                  (tree{{"IN.TXT", source}, {"LONGDIRN.AME/", ""}, {"LONGDIRN.AME/OUT", converted}}));
    }
    {
        scratch s;
        const tree before = {{"IN.TXT", source}, {"longdirname/", ""}};
        populate(s.work, before);
        const run_result r = run(s, kaldor, {"IN.TXT", "LONGDIRNAME\\OUT"});
        EXPECT_TRUE(exited(r, 1));
        EXPECT_EQ(r.out, std::string(banner) + report("Path not found", kaldor, "0005:0002"));
        EXPECT_EQ(snapshot(s.work), before);
    }
}

// A long base name with an extension has a second full stop once the ninth
// character gets one, so it is refused. In place, the temporary name of a
// ten-letter input is such a name.
TEST(HostNames, TenLettersWithAnExtensionAreRefused)
{
    const struct {
        tree before;
        std::vector<std::string> args;
    } cases[] = {
        {{{"IN.TXT", source}}, {"IN.TXT", "ABCDEFGHIJ.TXT"}},
        {{{"IN.TXT", source}}, {"IN.TXT", "ABCDEFGHI.TXT"}},
        {{{"ABCDEFGH.IJ", source}}, {"ABCDEFGHIJ"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        scratch s;
        populate(s.work, c.before);
        const run_result r = run(s, kaldor, c.args);
        EXPECT_TRUE(exited(r, 1));
        EXPECT_EQ(r.out, std::string(banner) + report("Bad file name", kaldor, "0005:0002"));
        EXPECT_EQ(snapshot(s.work), c.before);
    }
}

TEST(HostNames, RefusedOutputNames)
{
    const std::vector<std::string> names = {
        "A+B", "A<B", "A>B", "A,B", "A;B", "A=B", "A[B", "A]B", "A|B", "A\"B", "A*B", "A?B",
        "AB:C", "A\tB", "A\x01" "B", "A\x7F" "B", "A\xE9" "B", "SUB\\A+B.TXT", "A+B\\OUT",
    };
    for (const program& p : both_programs) {
        for (const std::string& name : names) {
            SCOPED_TRACE(std::string(p.name) + ": " + visible(name));
            scratch s;
            const tree before = {{"IN.TXT", source}, {"SUB/", ""}};
            populate(s.work, before);
            const run_result r = run(s, p, {"IN.TXT", name});
            EXPECT_TRUE(exited(r, 1));
            EXPECT_EQ(r.out, std::string(banner) + report("Bad file name", p, "0005:0002"));
            EXPECT_EQ(snapshot(s.work), before);
        }
    }
}

// A refused input name is " not found", even when a host file of that name
// exists.
TEST(HostNames, RefusedInputNames)
{
    const struct {
        std::string word;
        std::string host;  // a host file the name would otherwise find
        std::string shown; // the name as built: name, full stop, extension
    } cases[] = {
        {"A+B.TXT", "A+B.TXT", "A+B.TXT"},
        {"a,b", "A,B", "A,B."},
        {"A*B", "A*B", "A*B."},
        {"A?", "A?", "A?."},
        {"X=Y.Z", "X=Y.Z", "X=Y.Z"},
        {"caf\xE9.txt", "CAF\xE9.TXT", "CAF\xE9.TXT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(visible(c.word));
        scratch s;
        const tree before = {{c.host, source}};
        populate(s.work, before);
        const run_result r = run(s, kaldor, {c.word, "OUT.TXT"});
        EXPECT_TRUE(exited(r, 1));
        EXPECT_EQ(r.out, std::string(banner) + c.shown + " not found\r\n");
        EXPECT_EQ(snapshot(s.work), before);
    }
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
    const struct {
        std::string name;
        const char* message;
    } cases[] = {
        {fits, "Path not found"},
        {too_long, "Bad file name"},
        {std::string(200, 'A'), "Bad file name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch s;
        write_file(s.at("IN.TXT"), source);
        const run_result r = run(s, kaldor, {"IN.TXT", c.name});
        EXPECT_TRUE(exited(r, 1));
        EXPECT_EQ(r.out, std::string(banner) + report(c.message, kaldor, "0005:0002"));
        EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", source}}));
    }

    // A relative name counts the working directory as well.
    scratch s;
    write_file(s.at("IN.TXT"), source);
    std::string relative;
    for (int i = 0; i < 14; ++i)
        relative += "ABCDEFGH\\";
    relative += "X";
    const run_result r = run(s, kaldor, {"IN.TXT", relative});
    EXPECT_TRUE(exited(r, 1));
    EXPECT_EQ(r.out, std::string(banner) + report("Bad file name", kaldor, "0005:0002"));

    // The input side says " not found".
    const run_result in = run(s, kaldor, {too_long, "OUT"});
    EXPECT_TRUE(exited(in, 1));
    EXPECT_EQ(in.out, std::string(banner) + too_long + " not found\r\n");
    EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", source}}));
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
        run_spec how;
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
        run_spec how;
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
        run_spec how;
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

TEST(HostNames, OtherDrives)
{
    for (const program& p : both_programs) {
        for (const char* name : {"D:X", "d:x", "Z:\\OUT.TXT", "A:OUT"}) {
            SCOPED_TRACE(std::string(p.name) + ": " + name);
            scratch s;
            write_file(s.at("IN.TXT"), source);
            const run_result r = run(s, p, {"IN.TXT", name});
            EXPECT_TRUE(exited(r, 1));
            EXPECT_EQ(r.out, std::string(banner) + report("Device unavailable", p, "0005:0002"));
            EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", source}}));
        }
    }
    scratch s;
    const run_result r = run(s, kaldor, {"D:X", "OUT"});
    EXPECT_TRUE(exited(r, 1));
    EXPECT_EQ(r.out, std::string(banner) + "D:X. not found\r\n");
    EXPECT_EQ(snapshot(s.work), tree{});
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

// ---------------------------------------------------------------- devices

TEST(HostDevices, NulAndConAsOutput)
{
    // Writes to NUL go nowhere; the console still shows every line.
    for (const program& p : both_programs) {
        for (const char* name : {"NUL", "nul", "NUL.", "NUL.TXT", "SUB\\NUL", "sub/nul.doc"}) {
            SCOPED_TRACE(std::string(p.name) + ": " + name);
            scratch s;
            const tree before = {{"IN.TXT", source}, {"SUB/", ""}};
            populate(s.work, before);
            const run_result r = run(s, p, {"IN.TXT", name});
            EXPECT_TRUE(exited(r, 0));
            EXPECT_EQ(r.out, shown);
            EXPECT_EQ(snapshot(s.work), before);
        }
    }
    // CON: the echo and the channel's output alternate line by line; the
    // device gets the bytes unchanged apart from byte 26.
    const std::string input = "one\r\nz\x9Az\r\nx\ny\r\n";
    for (const char* name : {"CON", "con.txt"}) {
        SCOPED_TRACE(name);
        scratch s;
        write_file(s.at("IN.TXT"), input);
        const run_result r = run(s, kaldor, {"IN.TXT", name});
        EXPECT_TRUE(exited(r, 0));
        EXPECT_EQ(r.out, std::string(banner) + "one\r\none\r\n" + "z\x1Az\r\nzz\r\n" +
                             "x\r\ny\r\nx\ny\r\n");
        EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", input}}));
    }
}

TEST(HostDevices, NulAndConAsInput)
{
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        {
            scratch s;
            const run_result r = run(s, p, {"NUL", "OUT.TXT"});
            EXPECT_TRUE(exited(r, 0));
            EXPECT_EQ(r.out, banner);
            EXPECT_EQ(snapshot(s.work), (tree{{"OUT.TXT", ""}}));
        }
        {
            scratch s;
            write_file(s.root + "/input", source);
            run_spec how;
            how.args = {"CON", "OUT.TXT"};
            how.stdin_path = s.root + "/input";
            const run_result r = run_with(s, p, how);
            EXPECT_TRUE(exited(r, 0));
            EXPECT_EQ(r.out, shown);
            EXPECT_EQ(snapshot(s.work), (tree{{"OUT.TXT", converted}}));
        }
        {
            // Byte 26 ends standard input as it ends a file.
            scratch s;
            write_file(s.root + "/input", "a\r\n\x1A" "b\r\n");
            run_spec how;
            how.args = {"con.doc", "OUT.TXT"};
            how.stdin_path = s.root + "/input";
            const run_result r = run_with(s, p, how);
            EXPECT_TRUE(exited(r, 0));
            EXPECT_EQ(r.out, std::string(banner) + "a\r\n");
            EXPECT_EQ(snapshot(s.work), (tree{{"OUT.TXT", "a\r\n"}}));
        }
        {
            // From a pipe.
            scratch s;
            int fds[2];
            ASSERT_EQ(::pipe(fds), 0);
            ASSERT_EQ(::write(fds[1], source.data(), source.size()), static_cast<ssize_t>(source.size()));
            ::close(fds[1]);
            run_spec how;
            how.args = {"CON", "OUT.TXT"};
            how.stdin_fd = fds[0];
            const run_result r = run_with(s, p, how);
            ::close(fds[0]);
            EXPECT_TRUE(exited(r, 0));
            EXPECT_EQ(r.out, shown);
            EXPECT_EQ(snapshot(s.work), (tree{{"OUT.TXT", converted}}));
        }
    }
}

// In place on a device: the run converts to the device itself and ends
// there, quietly: nothing is deleted or renamed.
TEST(HostDevices, DeviceInPlace)
{
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        scratch s;
        const run_result nul = run(s, p, {"NUL"});
        EXPECT_TRUE(exited(nul, 0));
        EXPECT_EQ(nul.out, banner);
        EXPECT_EQ(snapshot(s.work), tree{});

        write_file(s.root + "/stdin.txt", source);
        run_spec how;
        how.args = {"con"};
        how.stdin_path = s.root + "/stdin.txt";
        const run_result con = run_with(s, p, how);
        EXPECT_TRUE(exited(con, 0));
        // Each line is shown and then written to CON, that is standard output.
        std::string twice(banner);
        std::string lines = shown.substr(banner.size());
        for (std::size_t k = 0; k < lines.size();) {
            const std::size_t end = lines.find("\r\n", k) + 2;
            twice += lines.substr(k, end - k) + lines.substr(k, end - k);
            k = end;
        }
        EXPECT_EQ(con.out, twice);
        EXPECT_EQ(snapshot(s.work), tree{});
    }
}

TEST(HostDevices, OtherDevices)
{
    const std::vector<std::string> names = {"AUX", "PRN", "COM1", "COM4", "LPT1", "LPT3",
                                            "aux", "AUX.TXT", "SUB\\PRN", "lpt2.doc"};
    for (const program& p : both_programs) {
        for (const std::string& name : names) {
            SCOPED_TRACE(std::string(p.name) + ": " + name);
            scratch s;
            const tree before = {{"IN.TXT", source}, {"SUB/", ""}};
            populate(s.work, before);
            const run_result out = run(s, p, {"IN.TXT", name});
            EXPECT_TRUE(exited(out, 1));
            EXPECT_EQ(out.out, std::string(banner) + report("Device timeout", p, "0005:0002"));
            EXPECT_EQ(snapshot(s.work), before);

            std::string upper = name;
            for (char& c : upper)
                if (c >= 'a' && c <= 'z')
                    c = static_cast<char>(c - 'a' + 'A');
            const std::string built = upper.find('.') == std::string::npos ? upper + "." : upper;
            const run_result in = run(s, p, {name, "OUT.TXT"});
            EXPECT_TRUE(exited(in, 1));
            EXPECT_EQ(in.out, std::string(banner) + built + " not found\r\n");
            EXPECT_EQ(snapshot(s.work), before);
        }
    }
}

// Names close to the device names are ordinary files.
TEST(HostDevices, NearDeviceNamesAreFiles)
{
    for (const char* name : {"COM5", "LPT4", "CONX", "NULL", "AUXI", "COM", "PRN1"}) {
        SCOPED_TRACE(name);
        scratch s;
        write_file(s.at("IN.TXT"), source);
        const run_result r = run(s, kaldor, {"IN.TXT", name});
        EXPECT_TRUE(exited(r, 0));
        EXPECT_EQ(r.out, shown);
        EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", source}, {name, converted}}));
    }
}

// ---------------------------------------------------------------- the same file

// The output leading to the input's host file under another name is refused
// before anything on disk changes.
TEST(HostFiles, OutputThatIsTheInput)
{
    const struct {
        const char* title;
        std::vector<std::string> args;
        void (*prepare)(const scratch&);
        const char* input;  // the file that must stay untouched
    } cases[] = {
        {"a hard link", {"IN.TXT", "LINK.TXT"},
         [](const scratch& s) { make_hard_link(s.at("IN.TXT"), s.at("LINK.TXT")); }, "IN.TXT"},
        {"a symbolic link", {"IN.TXT", "SYM.TXT"},
         [](const scratch& s) { make_symlink("IN.TXT", s.at("SYM.TXT")); }, "IN.TXT"},
        {"the input through a symbolic link", {"SYM.TXT", "IN.TXT"},
         [](const scratch& s) { make_symlink("IN.TXT", s.at("SYM.TXT")); }, "IN.TXT"},
        {"a linked directory", {"IN.TXT", "LOOP\\IN.TXT"},
         [](const scratch& s) { make_symlink(".", s.at("LOOP")); }, "IN.TXT"},
        {"another spelling", {"sub\\file.txt", "SUB/FILE.TXT"},
         [](const scratch& s) {
             make_dir(s.at("SUB"));
             ::rename(s.at("IN.TXT").c_str(), s.at("SUB/FILE.TXT").c_str());
         },
         "SUB/FILE.TXT"},
        {"a lower-case host name", {"in.txt", "IN.TXT"},
         [](const scratch& s) { ::rename(s.at("IN.TXT").c_str(), s.at("in.txt").c_str()); }, "in.txt"},
        {"a temporary file linked to the input", {"IN.TXT"},
         [](const scratch& s) { make_hard_link(s.at("IN.TXT"), s.at("IN.$$$")); }, "IN.TXT"},
    };
    for (const program& p : both_programs) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(p.name) + ": " + c.title);
            scratch s;
            write_file(s.at("IN.TXT"), source);
            c.prepare(s);
            age(s.at(c.input));
            const file_state before = state_of(s.at(c.input));
            const tree files = snapshot(s.work);
            const run_result r = run(s, p, c.args);
            EXPECT_TRUE(exited(r, 1));
            EXPECT_EQ(r.out, std::string(banner) + report("File already open", p, "0005:0002"));
            EXPECT_EQ(state_of(s.at(c.input)), before);
            EXPECT_EQ(snapshot(s.work), files);
        }
    }
}

// A stale temporary file that shares its data with another file is not
// written through: the other file keeps its bytes.
TEST(HostFiles, StaleTemporaryLinkedElsewhere)
{
    scratch s;
    write_file(s.at("IN.TXT"), source);
    write_file(s.at("OTHER.TXT"), "precious\r\n");
    make_hard_link(s.at("OTHER.TXT"), s.at("IN.$$$"));
    const run_result r = run(s, kaldor, {"IN.TXT"});
    EXPECT_TRUE(exited(r, 0));
    EXPECT_EQ(r.out, shown);
    EXPECT_EQ(snapshot(s.work),
              (tree{{"IN.TXT", converted}, {"IN.BAK", source}, {"OTHER.TXT", "precious\r\n"}}));
}

// ---------------------------------------------------------------- failures

TEST(HostFiles, DirectoriesAndMissingDirectories)
{
    const struct {
        const char* title;
        tree before;
        std::vector<std::string> args;
        std::string out;       // after the banner
        const char* message;   // of the fatal report at 0005:0002, if any
    } cases[] = {
        {"a directory as input", {{"SUB/", ""}}, {"SUB", "OUT.TXT"}, "SUB. not found\r\n", nullptr},
        {"a directory as input in place", {{"SUB/", ""}}, {"SUB"}, "SUB. not found\r\n", nullptr},
        {"a missing directory of the input", {}, {"NODIR\\IN.TXT", "OUT"}, "NODIR\\IN.TXT not found\r\n", nullptr},
        {"a directory as output", {{"IN.TXT", source}, {"SUB/", ""}}, {"IN.TXT", "SUB"}, "",
         "Path/File access error"},
        {"a directory where the temporary file goes", {{"IN.TXT", source}, {"IN.$$$/", ""}}, {"IN.TXT"}, "",
         "Path/File access error"},
        {"a missing directory of the output", {{"IN.TXT", source}}, {"IN.TXT", "NODIR\\OUT.TXT"}, "",
         "Path not found"},
        {"a file used as a directory", {{"IN.TXT", source}}, {"IN.TXT", "IN.TXT\\X"}, "",
         "Path not found"},
    };
    for (const program& p : both_programs) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(p.name) + ": " + c.title);
            scratch s;
            populate(s.work, c.before);
            const run_result r = run(s, p, c.args);
            EXPECT_TRUE(exited(r, 1));
            std::string expected = std::string(banner) + c.out;
            if (c.message != nullptr)
                expected += report(c.message, p, "0005:0002");
            EXPECT_EQ(r.out, expected);
            EXPECT_EQ(snapshot(s.work), c.before);
        }
    }
}

// The host's disk refuses the data: the lines shown before, then the report.
// The buffered output first reaches the disk on a full buffer or at the close.
TEST(HostFiles, DiskFull)
{
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        scratch s;
        write_file(s.at("IN.TXT"), source);
        const run_result r = run(s, p, {"IN.TXT", "\\DEV\\FULL"});
        EXPECT_TRUE(exited(r, 1));
        const std::string write_report = shown + report("Disk full", p, "0002:0002");
        const std::string close_report = shown + report("Disk full", p, "0004:0002");
        EXPECT_TRUE(r.out == write_report || r.out == close_report) << visible(r.out);
        EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", source}}));
    }
}

// A file that may not grow any further (the process's file size limit): the
// write is refused as on a full disk. The file keeps what was taken, and the
// console shows the lines up to the one whose write failed.
TEST(HostFiles, FileSizeLimit)
{
    std::string input;
    std::string output;
    for (int i = 0; i < 60000; ++i) {
        input += "line  " + std::to_string(i) + "\r\n";
        output += "line " + std::to_string(i) + "\r\n";
    }
    const long limit = 100 * 1024;
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        scratch s;
        write_file(s.at("IN.TXT"), input);
        run_spec how;
        how.args = {"IN.TXT", "OUT.TXT"};
        how.file_size_limit = limit;
        how.stdout_pipe = true;  // the limit would hold for a captured file too
        const run_result r = run_with(s, p, how);
        EXPECT_TRUE(exited(r, 1));
        const std::string write_report = report("Disk full", p, "0002:0002");
        const std::string close_report = report("Disk full", p, "0004:0002");
        const bool reported = r.out.ends_with(write_report) || r.out.ends_with(close_report);
        ASSERT_TRUE(reported && r.out.starts_with(banner)) << visible(r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 200)));
        const std::string shown_lines =
            r.out.substr(banner.size(), r.out.size() - banner.size() - write_report.size());
        EXPECT_TRUE(output.starts_with(shown_lines));
        EXPECT_TRUE(shown_lines.ends_with("\r\n"));
        const std::string file = read_file(s.at("OUT.TXT"));
        EXPECT_EQ(file.size(), static_cast<std::size_t>(limit));
        EXPECT_TRUE(output.starts_with(file));
        EXPECT_GE(shown_lines.size(), file.size());
    }
    // In place the input stays as it was and the temporary file keeps what
    // was taken.
    scratch s;
    write_file(s.at("IN.TXT"), input);
    run_spec how;
    how.args = {"IN.TXT"};
    how.file_size_limit = limit;
    how.stdout_pipe = true;
    const run_result r = run_with(s, kaldor, how);
    EXPECT_TRUE(exited(r, 1));
    const tree after = snapshot(s.work);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after.at("IN.TXT"), input);
    ASSERT_EQ(after.count("IN.$$$"), 1u);
    EXPECT_EQ(after.at("IN.$$$").size(), static_cast<std::size_t>(limit));
    EXPECT_TRUE(output.starts_with(after.at("IN.$$$")));
}

TEST(HostFiles, UnreadableInput)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop the superuser";
    scratch s;
    write_file(s.at("IN.TXT"), source, 0);
    const run_result r = run(s, kaldor, {"IN.TXT", "OUT.TXT"});
    EXPECT_TRUE(exited(r, 1));
    EXPECT_EQ(r.out, std::string(banner) + "IN.TXT not found\r\n");
    ASSERT_EQ(::chmod(s.at("IN.TXT").c_str(), 0644), 0);
    EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", source}}));
}

TEST(HostFiles, ReadOnlyOutput)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop the superuser";
    scratch s;
    write_file(s.at("IN.TXT"), source);
    write_file(s.at("OUT.TXT"), "kept", 0444);
    const run_result r = run(s, kaldor, {"IN.TXT", "OUT.TXT"});
    EXPECT_TRUE(exited(r, 1));
    EXPECT_EQ(r.out, std::string(banner) + report("Path/File access error", kaldor, "0005:0002"));
    EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", source}, {"OUT.TXT", "kept"}}));
}

// A broken standard output stops the echo; the file is still converted.
TEST(HostFiles, BrokenStandardOutput)
{
    std::string input;
    std::string output;
    for (int i = 0; i < 5000; ++i) {
        input += "line  " + std::to_string(i) + "\r\n";
        output += "line " + std::to_string(i) + "\r\n";
    }
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        scratch s;
        write_file(s.at("IN.TXT"), input);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ::close(fds[0]);
        run_spec how;
        how.args = {"IN.TXT", "OUT.TXT"};
        how.stdout_fd = fds[1];
        const run_result r = run_with(s, p, how);
        ::close(fds[1]);
        EXPECT_TRUE(exited(r, 0));
        EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", input}, {"OUT.TXT", output}}));
    }
}

// ---------------------------------------------------------------- string limits

// A line of 32767 bytes or more cannot be read; shorter lines end the run
// when the trimmed line, its copy and the result (old and new side by side)
// do not fit in the 58976 bytes left with both files open: a plain line of T
// letters needs 4T - 1, T angle brackets 6T - 2, T double quotes 12T - 5 and
// a full-stop line 2T.
TEST(StringLimits, LongLines)
{
    const std::string spaces(100, ' ');
    const struct {
        const char* title;
        std::string line;
        std::string result;      // when it fits
        const char* message;     // when it does not
        const char* location;
    } cases[] = {
        {"32767 letters", std::string(32767, 'a'), "", "Illegal function call", "0003:0001"},
        {"40000 spaces", std::string(40000, ' '), "", "Illegal function call", "0003:0001"},
        {"32766 letters", std::string(32766, 'a'), "", "Out of string space", "0006:0001"},
        {"14744 letters", std::string(14744, 'a'), std::string(14744, 'a'), nullptr, nullptr},
        {"14745 letters", std::string(14745, 'a'), "", "Out of string space", "0006:0001"},
        {"14744 letters between spaces", spaces + std::string(14744, 'a') + spaces,
         std::string(14744, 'a'), nullptr, nullptr},
        {"9829 angle brackets", std::string(9829, '<'), std::string(2 * 9829, '<'), nullptr, nullptr},
        {"9830 angle brackets", std::string(9830, '<'), "", "Out of string space", "0006:0001"},
        {"4915 double quotes", std::string(4915, '"'), "<169>" + [] {
             std::string r;
             for (int i = 1; i < 4915; ++i)
                 r += "<170>";
             return r;
         }(), nullptr, nullptr},
        {"4916 double quotes", std::string(4916, '"'), "", "Out of string space", "0006:0001"},
        {"a full-stop line of 29488", "." + std::string(29487, 'p'), "", nullptr, nullptr},
        {"a full-stop line of 29489", "." + std::string(29488, 'p'), "", "Out of string space", "0006:0001"},
    };
    for (const program& p : both_programs) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(p.name) + ": " + c.title);
            scratch s;
            const std::string input = "first\r\n" + c.line + "\r\nlast\r\n";
            write_file(s.at("IN.TXT"), input);
            const run_result r = run(s, p, {"IN.TXT", "OUT.TXT"});
            if (c.message == nullptr) {
                EXPECT_TRUE(exited(r, 0));
                const std::string file = "first\r\n" + c.result + "\r\nlast\r\n";
                EXPECT_EQ(r.out, std::string(banner) + file);
                EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", input}, {"OUT.TXT", file}}));
            } else {
                EXPECT_TRUE(exited(r, 1));
                EXPECT_EQ(r.out, std::string(banner) + "first\r\n" + report(c.message, p, c.location));
                EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", input}, {"OUT.TXT", "first\r\n"}}));
            }
        }
    }
}

// In place, a failure leaves the input untouched and the lines written so
// far in the temporary file.
TEST(StringLimits, InPlaceFailureKeepsTheInput)
{
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        scratch s;
        const std::string input = "first\r\n" + std::string(14745, 'a') + "\r\nlast\r\n";
        write_file(s.at("IN.TXT"), input);
        write_file(s.at("IN.BAK"), "old backup");
        const run_result r = run(s, p, {"IN.TXT"});
        EXPECT_TRUE(exited(r, 1));
        EXPECT_EQ(r.out, std::string(banner) + "first\r\n" + report("Out of string space", p, "0006:0001"));
        EXPECT_EQ(snapshot(s.work),
                  (tree{{"IN.TXT", input}, {"IN.BAK", "old backup"}, {"IN.$$$", "first\r\n"}}));
    }
}

// ---------------------------------------------------------------- in place

TEST(InPlace, KeepsThePermissionBits)
{
    for (const unsigned mode : {0640u, 0604u, 0755u, 0600u, 0444u}) {
        SCOPED_TRACE(mode);
        scratch s;
        write_file(s.at("NOTES.TXT"), source, mode);
        const run_result r = run(s, kaldor, {"NOTES.TXT"});
        EXPECT_TRUE(exited(r, 0));
        EXPECT_EQ(snapshot(s.work), (tree{{"NOTES.TXT", converted}, {"NOTES.BAK", source}}));
        EXPECT_EQ(state_of(s.at("NOTES.TXT")).mode, mode);
        EXPECT_EQ(state_of(s.at("NOTES.BAK")).mode, mode);
    }
}

// A symbolic link standing where the temporary file goes is a stale
// temporary file like any other: it is removed, never followed, and the
// file it names keeps its bytes.
TEST(InPlace, TemporaryNameIsASymbolicLink)
{
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling" : "to a file");
        scratch s;
        write_file(s.at("NOTES.TXT"), source);
        tree after{{"NOTES.TXT", converted}, {"NOTES.BAK", source}};
        if (!dangling) {
            write_file(s.at("TARGET.TXT"), "precious\r\n");
            after["TARGET.TXT"] = "precious\r\n";
        }
        make_symlink("TARGET.TXT", s.at("NOTES.$$$"));
        const run_result r = run(s, kaldor, {"NOTES.TXT"});
        EXPECT_TRUE(exited(r, 0));
        EXPECT_EQ(r.out, shown);
        EXPECT_EQ(snapshot(s.work), after);
    }
}

// An input with the extension BAK is its own backup: it is not deleted, the
// backup step fails, and the converted text stays in the temporary file.
TEST(InPlace, InputIsItsOwnBackup)
{
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        scratch s;
        write_file(s.at("NOTES.BAK"), source);
        age(s.at("NOTES.BAK"));
        const file_state input = state_of(s.at("NOTES.BAK"));
        const run_result r = run(s, p, {"notes.bak"});
        EXPECT_TRUE(one_error_line(r));
        EXPECT_EQ(r.out, shown);
        EXPECT_EQ(snapshot(s.work), (tree{{"NOTES.BAK", source}, {"NOTES.$$$", converted}}));
        EXPECT_EQ(state_of(s.at("NOTES.BAK")), input);
    }
}

// A read-only old backup cannot be deleted, so the backup name is taken and
// the first rename fails.
TEST(InPlace, ReadOnlyOldBackup)
{
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        scratch s;
        write_file(s.at("NOTES.TXT"), source);
        write_file(s.at("NOTES.BAK"), "old backup", 0444);
        age(s.at("NOTES.TXT"));
        const file_state input = state_of(s.at("NOTES.TXT"));
        const run_result r = run(s, p, {"NOTES.TXT"});
        EXPECT_TRUE(one_error_line(r));
        EXPECT_NE(r.err.find("rename"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("NOTES.TXT"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("NOTES.BAK"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("NOTES.$$$"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, shown);
        EXPECT_EQ(snapshot(s.work),
                  (tree{{"NOTES.TXT", source}, {"NOTES.BAK", "old backup"}, {"NOTES.$$$", converted}}));
        EXPECT_EQ(state_of(s.at("NOTES.TXT")), input);
    }
}

// The old backup is a directory: it cannot be deleted either.
TEST(InPlace, OldBackupIsADirectory)
{
    scratch s;
    write_file(s.at("NOTES.TXT"), source);
    make_dir(s.at("NOTES.BAK"));
    const run_result r = run(s, kaldor, {"NOTES.TXT"});
    EXPECT_TRUE(one_error_line(r));
    EXPECT_EQ(r.out, shown);
    EXPECT_EQ(snapshot(s.work), (tree{{"NOTES.TXT", source}, {"NOTES.BAK/", ""}, {"NOTES.$$$", converted}}));
}

// The old backup is a symbolic link: the link goes, the file it names stays.
TEST(InPlace, OldBackupIsASymbolicLink)
{
    scratch s;
    write_file(s.at("NOTES.TXT"), source);
    write_file(s.at("KEEP.TXT"), "keep\r\n");
    make_symlink("KEEP.TXT", s.at("NOTES.BAK"));
    const run_result r = run(s, kaldor, {"NOTES.TXT"});
    EXPECT_TRUE(exited(r, 0));
    EXPECT_EQ(r.out, shown);
    EXPECT_EQ(snapshot(s.work),
              (tree{{"NOTES.TXT", converted}, {"NOTES.BAK", source}, {"KEEP.TXT", "keep\r\n"}}));
}

// The old backup is another name of the input (a hard link): it is the
// input file itself, so it is not deleted; the backup step then finds the
// name taken, and the run ends as a failed rename with both texts kept.
TEST(InPlace, OldBackupLinkedToTheInput)
{
    scratch s;
    write_file(s.at("NOTES.TXT"), source);
    make_hard_link(s.at("NOTES.TXT"), s.at("NOTES.BAK"));
    const run_result r = run(s, kaldor, {"NOTES.TXT"});
    EXPECT_TRUE(one_error_line(r));
    EXPECT_EQ(r.out, shown);
    EXPECT_EQ(snapshot(s.work),
              (tree{{"NOTES.TXT", source}, {"NOTES.BAK", source}, {"NOTES.$$$", converted}}));
}

// A directory that cannot be written: the temporary file cannot be created
// and nothing changes.
TEST(InPlace, ReadOnlyDirectory)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop the superuser";
    scratch s;
    make_dir(s.at("RO"));
    write_file(s.at("RO/NOTES.TXT"), source);
    ASSERT_EQ(::chmod(s.at("RO").c_str(), 0555), 0);
    const run_result r = run(s, kaldor, {"RO\\NOTES.TXT"});
    EXPECT_TRUE(exited(r, 1));
    EXPECT_EQ(r.out, std::string(banner) + report("Path/File access error", kaldor, "0005:0002"));
    EXPECT_EQ(snapshot(s.work), (tree{{"RO/", ""}, {"RO/NOTES.TXT", source}}));
}

}  // namespace
