#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string run_and_capture(const std::string& command, int& status)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    status = pclose(p);
    return out;
}

TEST(Usage, EmptyTailShowsBannerAndUsage)
{
    const std::string expected =
        "KALDOR Plaintext Converer, Version 1.0\r\n"
        "Usage (from DOS command prompt):\r\n"
        "\r\n"
        "\tA>KALDOR <input-filename> [<output-filename>]\r\n"
        "\r\n"
        "<Output-filename> is optional, and if omitted, writes\r\n"
        "the output to the input filename, renaming the orig-\r\n"
        "to filetype BAK.\r\n";
    for (const char* program : {KALDOR_PROGRAM, TEMP_PROGRAM}) {
        int status = -1;
        EXPECT_EQ(run_and_capture(std::string(program) + " '  ' </dev/null", status), expected);
        EXPECT_EQ(status, 0);
    }
}

}  // namespace
