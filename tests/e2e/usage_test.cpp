// The usage block for an empty command tail.
#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using namespace support;

const std::string usage_block =
    "Usage (from DOS command prompt):\r\n"
    "\r\n"
    "\tA>KALDOR <input-filename> [<output-filename>]\r\n"
    "\r\n"
    "<Output-filename> is optional, and if omitted, writes\r\n"
    "the output to the input filename, renaming the orig-\r\n"
    "to filetype BAK.\r\n";

TEST(Usage, EmptyTailShowsBannerAndUsage)
{
    const std::string expected = std::string(banner) + usage_block;
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        scratch s;
        const run_result r = run(s, p, {"  "});
        EXPECT_TRUE(exited(r, 0));
        EXPECT_EQ(r.out, expected);
    }
}

// No arguments, arguments that are only spaces or empty, or a tail that
// starts with a carriage return: the tail is empty once trimmed. Nothing is
// opened or created, and the files present stay.
TEST(Usage, NothingButSpacesOpensNothing)
{
    const std::vector<std::vector<std::string>> tails = {
        {}, {""}, {" "}, {"   "}, {" ", " "}, {"", "", ""}, {"\r", "IN.TXT"},
    };
    for (const program& p : both_programs) {
        for (const auto& args : tails) {
            SCOPED_TRACE(std::string(p.name) + " with " + std::to_string(args.size()) + " words");
            scratch s;
            const tree before = {{"IN.TXT", "x\r\n"}, {"IN.BAK", "old"}, {"IN.$$$", "stale"}};
            populate(s.work, before);
            const run_result r = run(s, p, args);
            EXPECT_TRUE(exited(r, 0));
            EXPECT_EQ(r.out, std::string(banner) + usage_block);
            EXPECT_EQ(snapshot(s.work), before);
        }
    }
}

}  // namespace
