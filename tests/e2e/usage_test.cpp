// The usage block: for an empty command tail and --help (success), and for
// a command line refused before anything is opened (failure).
#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using namespace support;

// No arguments, or a tail that starts with a carriage return: the tail is
// empty once trimmed. Nothing is opened or created, and the files present
// stay.
TEST(Usage, EmptyTailShowsBannerAndUsage)
{
    const std::vector<std::vector<std::string>> tails = {{}, {"\r", "IN.TXT"}, {"  \r x"}, {"--help"}};
    for (const program& p : both_programs) {
        for (const auto& args : tails) {
            SCOPED_TRACE(std::string(p.name) + " with " + std::to_string(args.size()) + " words");
            scratch s;
            const tree before = {{"IN.TXT", "x\r\n"}, {"IN.BAK", "old"}, {"IN.$$$", "stale"}};
            populate(s.work, before);
            const run_result r = run(s, p, args);
            EXPECT_TRUE(exited(r, 0));
            EXPECT_EQ(r.out, std::string(banner) + std::string(usage_block));
            EXPECT_EQ(snapshot(s.work), before);
        }
    }
}

// An argument that is empty or nothing but spaces (a script's empty
// variable), or three and more: the usage block, the line on standard
// error, exit status 1, and nothing opened.
TEST(Usage, RefusedCommandLineOpensNothing)
{
    const std::vector<std::vector<std::string>> tails = {
        {""}, {" "}, {"   "}, {" ", " "}, {"", "", ""}, {"IN.TXT", ""}, {"", "IN.TXT"},
        {"IN.TXT", "A", "B"}, {"--help", "a", "b"}, {"IN.TXT", "OUT.TXT", "\r"},
    };
    for (const program& p : both_programs) {
        const std::string hint = std::string("one file at a time: ") + p.name +
                                 " INPUT [OUTPUT]; for many files: for f in *.txt; do " + p.name +
                                 " \"$f\" </dev/null; done";
        for (const auto& args : tails) {
            SCOPED_TRACE(std::string(p.name) + " with " + std::to_string(args.size()) + " words");
            scratch s;
            const tree before = {{"IN.TXT", "x\r\n"}, {"IN.BAK", "old"}, {"IN.$$$", "stale"}};
            populate(s.work, before);
            const run_result r = run(s, p, args);
            EXPECT_TRUE(failed_with(r, hint));
            EXPECT_EQ(r.out, std::string(banner) + std::string(usage_block));
            EXPECT_EQ(snapshot(s.work), before);
        }
    }
}

// --version alone shows the banner and succeeds.
TEST(Usage, VersionShowsTheBanner)
{
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        scratch s;
        const run_result r = run(s, p, {"--version"});
        EXPECT_TRUE(exited(r, 0));
        EXPECT_EQ(r.out, banner);
        EXPECT_TRUE(list_dir(s.work).empty());
    }
}

}  // namespace
