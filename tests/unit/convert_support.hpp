// Converting a line in the unit tests as the programs do (through
// tests/reference/as_program.hpp, which the fuzz targets share). Every
// path that runs here is taken, and they must agree.
#pragma once

#include "convert/convert_line.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "reference/as_program.hpp"
#include "shown.hpp"

struct conversion {
    std::string result;
    std::size_t memory = 0;
    bool breaks = false;

    bool operator==(const conversion&) const = default;
};

inline const char* path_name(convert::path p)
{
    switch (p) {
    case convert::path::fastest: return "fastest";
    case convert::path::plain: return "plain";
    case convert::path::sse2: return "sse2";
    case convert::path::avx2: return "avx2";
    case convert::path::avx512: return "avx512";
    }
    return "?";
}

// The paths the processor running the tests can take: plain always, SSE2 on
// x86-64, AVX2 and AVX-512 where the processor has them. The first call says
// on standard error which paths this processor cannot run, so that a run
// that tested fewer paths shows it.
inline std::vector<convert::path> paths_here()
{
    static bool told = false;
    std::vector<convert::path> v;
    std::string missing;
    for (convert::path p : convert::every_path) {
        if (convert::path_runs_here(p))
            v.push_back(p);
        else
            missing += std::string(missing.empty() ? "" : ", ") + path_name(p);
    }
    if (!told && !missing.empty())
        std::fprintf(stderr, "converter paths not run on this processor: %s\n", missing.c_str());
    told = true;
    return v;
}

// One path, as the programs convert; the slack behind the line is filled
// with filler.
template <convert::rule_set Rules>
conversion convert_on(convert::path how, std::string_view line, char filler = '"')
{
    std::string result;
    const convert::converted c =
        as_program::convert_line<Rules>(how, line, std::string_view(&filler, 1), result);
    EXPECT_LE(c.length, convert::result_room(line.size())) << shown(line);
    return conversion{result, c.memory, c.breaks};
}

// Every path, with slack of bytes that have rules and of plain ones; all must
// give what the programs' own path gives, which is returned.
template <convert::rule_set Rules>
conversion convert_text(std::string_view line)
{
    const conversion want = convert_on<Rules>(convert::path::fastest, line);
    for (convert::path how : paths_here())
        for (char filler : {'"', ' ', 'x', '\\'})
            EXPECT_TRUE(convert_on<Rules>(how, line, filler) == want)
                << path_name(how) << " differs on " << shown(line);
    return want;
}
