// DOS device names as files: NUL and CON, the devices that are not there,
// and names that only look like devices.
#include <gtest/gtest.h>

#include <unistd.h>


#include "sample.hpp"
#include "support.hpp"

namespace {

using namespace support;
using namespace sample;

// Writes to NUL go nowhere; the console still shows every line. CON: the
// echo and the channel's output alternate line by line; the device gets the
// bytes unchanged apart from byte 26.
TEST(HostDevices, NulAndConAsOutput)
{
    std::vector<file_case> nul;
    for (const char* name : {"NUL", "nul", "NUL.", "NUL.TXT", "SUB\\NUL", "sub/nul.doc"})
        nul.push_back({.title = name,
                       .args = {"IN.TXT", name},
                       .before = {{"IN.TXT", source}, {"SUB/", ""}},
                       .out = converted,
                       .unchanged = true});
    expect_cases(both_programs, nul);

    const std::string input = "one\r\nz\x9Az\r\nx\ny\r\n";
    const std::string echo_and_device = "one\r\none\r\nz\x1Az\r\nzz\r\nx\r\ny\r\nx\ny\r\n";
    std::vector<file_case> con;
    for (const char* name : {"CON", "con.txt"})
        con.push_back({.title = name,
                       .args = {"IN.TXT", name},
                       .before = {{"IN.TXT", input}},
                       .out = echo_and_device,
                       .unchanged = true});
    expect_cases({kaldor}, con);
}

TEST(HostDevices, NulAndConAsInput)
{
    expect_cases(both_programs, {
        {.title = "NUL reads as empty",
         .args = {"NUL", "OUT.TXT"},
         .after = {{"OUT.TXT", ""}}},
        {.title = "CON reads standard input",
         .args = {"CON", "OUT.TXT"},
         .out = converted,
         .after = {{"OUT.TXT", converted}},
         .stdin_text = source},
        // Byte 26 ends standard input as it ends a file; what follows it
        // is counted where standard input is a regular file.
        {.title = "CON with an extension, ended by byte 26",
         .args = {"con.doc", "OUT.TXT"},
         .out = "a\r\n",
         .after = {{"OUT.TXT", "a\r\n"}},
         .stdin_text = "a\r\n\x1A" "b\r\n",
         .err = "con.doc: warning: the text ended at a Ctrl-Z (byte 26) at offset 3 (from 0); "
                "the 3 bytes after it were not converted"},
        {.title = "CON from a pipe, ended by byte 26",
         .args = {"CON", "OUT.TXT"},
         .out = "a\r\n",
         .after = {{"OUT.TXT", "a\r\n"}},
         .stdin_text = "a\r\n\x1A" "b\r\n",
         .err = "CON: warning: the text ended at a Ctrl-Z (byte 26) at offset 3 (from 0); the "
                "bytes after it were not converted",
         .stdin_pipe = true},
    });
    for (const program& p : both_programs) {
        SCOPED_TRACE(std::string(p.name) + ": CON from a pipe");
        scratch s;
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ASSERT_EQ(::write(fds[1], source.data(), source.size()), static_cast<ssize_t>(source.size()));
        ::close(fds[1]);
        run_setup how;
        how.args = {"CON", "OUT.TXT"};
        how.stdin_fd = fds[0];
        const run_result r = run_with(s, p, how);
        ::close(fds[0]);
        EXPECT_TRUE(exited(r, 0));
        EXPECT_EQ(r.out, shown);
        EXPECT_EQ(snapshot(s.work), (tree{{"OUT.TXT", converted}}));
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
        run_setup how;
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

// The other devices are not there: as the output a device timeout, as the
// input " not found" with the name as built.
TEST(HostDevices, OtherDevices)
{
    const std::vector<std::string> names = {"AUX", "PRN", "COM1", "COM4", "LPT1", "LPT3",
                                            "aux", "AUX.TXT", "SUB\\PRN", "lpt2.doc"};
    std::vector<std::string> titles;
    std::vector<std::string> built;
    for (const std::string& name : names) {
        std::string upper = name;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        built.push_back(upper.find('.') == std::string::npos ? upper + "." : upper);
    }
    for (const std::string& name : names) {
        titles.push_back(name + " as the output");
        titles.push_back(name + " as the input");
    }
    std::vector<file_case> cases;
    const tree before = {{"IN.TXT", source}, {"SUB/", ""}};
    for (std::size_t i = 0; i < names.size(); ++i) {
        cases.push_back({.title = titles[2 * i].c_str(),
                         .args = {"IN.TXT", names[i]},
                         .before = before,
                         .fatal_message = "Device timeout",
                         .status = 1,
                         .unchanged = true});
        cases.push_back({.title = titles[2 * i + 1].c_str(),
                         .args = {names[i], "OUT.TXT"},
                         .before = before,
                         .out = built[i] + " not found\r\n",
                         .status = 1,
                         .unchanged = true});
    }
    expect_cases(both_programs, cases);
}

// Names close to the device names are ordinary files.
TEST(HostDevices, NearDeviceNamesAreFiles)
{
    std::vector<file_case> cases;
    for (const char* name : {"COM5", "LPT4", "CONX", "NULL", "AUXI", "COM", "PRN1"})
        cases.push_back({.title = name,
                         .args = {"IN.TXT", name},
                         .before = {{"IN.TXT", source}},
                         .out = converted,
                         .after = {{"IN.TXT", source}, {name, converted}}});
    expect_cases({kaldor}, cases);
}

}  // namespace
