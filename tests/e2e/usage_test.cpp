// The usage block: for an empty command tail and --help (success), and for
// a command line refused before anything is opened (failure).
#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using namespace support;

// The usage block and nothing opened or created, the files present left
// as they are: for no arguments, a tail that starts with a carriage return
// (empty once trimmed) and --help, with success; for an argument that is
// empty or nothing but spaces (a script's empty variable), or three and
// more, with the line on standard error and exit status 1.
TEST(Usage, UsageBlockOpensNothing)
{
    const struct {
        std::vector<std::string> args;
        bool refused;
    } cases[] = {
        {{}, false}, {{"\r", "IN.TXT"}, false}, {{"  \r x"}, false}, {{"--help"}, false},
        {{""}, true}, {{" "}, true}, {{"   "}, true}, {{" ", " "}, true}, {{"", "", ""}, true},
        {{"IN.TXT", ""}, true}, {{"", "IN.TXT"}, true}, {{"IN.TXT", "A", "B"}, true},
        {{"--help", "a", "b"}, true}, {{"IN.TXT", "OUT.TXT", "\r"}, true},
    };
    for (const program& p : both_programs) {
        const std::string hint = std::string("one file at a time: ") + p.name +
                                 " INPUT [OUTPUT]; for many files: for f in *.txt; do " + p.name +
                                 " \"$f\" </dev/null; done";
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(p.name) + " with " + std::to_string(c.args.size()) + " words");
            scratch s;
            const tree before = {{"IN.TXT", "x\r\n"}, {"IN.BAK", "old"}, {"IN.$$$", "stale"}};
            populate(s.work, before);
            const run_result r = run(s, p, c.args);
            if (c.refused) {
                EXPECT_TRUE(failed_with(r, hint));
            } else {
                EXPECT_TRUE(exited(r, 0));
            }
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
