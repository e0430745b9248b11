// The files of a run as the host has them: another name of the input as
// the output, directories where files are expected, a full disk, a file
// size limit and a broken standard output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "sample.hpp"
#include "support.hpp"

namespace {

using namespace support;
using namespace sample;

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

TEST(HostFiles, DirectoriesAndMissingDirectories)
{
    expect_cases(both_programs, {
        {.title = "a directory as input",
         .args = {"SUB", "OUT.TXT"},
         .before = {{"SUB/", ""}},
         .out = "SUB. not found\r\n",
         .status = 1,
         .unchanged = true},
        {.title = "a directory as input in place",
         .args = {"SUB"},
         .before = {{"SUB/", ""}},
         .out = "SUB. not found\r\n",
         .status = 1,
         .unchanged = true},
        {.title = "a missing directory of the input",
         .args = {"NODIR\\IN.TXT", "OUT"},
         .out = "NODIR\\IN.TXT not found\r\n",
         .status = 1,
         .unchanged = true},
        {.title = "a directory as output",
         .args = {"IN.TXT", "SUB"},
         .before = {{"IN.TXT", source}, {"SUB/", ""}},
         .fatal_message = "Path/File access error",
         .status = 1,
         .unchanged = true},
        {.title = "a directory where the temporary file goes",
         .args = {"IN.TXT"},
         .before = {{"IN.TXT", source}, {"IN.$$$/", ""}},
         .fatal_message = "Path/File access error",
         .status = 1,
         .unchanged = true},
        {.title = "a missing directory of the output",
         .args = {"IN.TXT", "NODIR\\OUT.TXT"},
         .before = {{"IN.TXT", source}},
         .fatal_message = "Path not found",
         .status = 1,
         .unchanged = true},
        {.title = "a file used as a directory",
         .args = {"IN.TXT", "IN.TXT\\X"},
         .before = {{"IN.TXT", source}},
         .fatal_message = "Path not found",
         .status = 1,
         .unchanged = true},
    });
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
        run_setup how;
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
    run_setup how;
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
        run_setup how;
        how.args = {"IN.TXT", "OUT.TXT"};
        how.stdout_fd = fds[1];
        const run_result r = run_with(s, p, how);
        ::close(fds[1]);
        EXPECT_TRUE(exited(r, 0));
        EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", input}, {"OUT.TXT", output}}));
    }
}

}  // namespace
