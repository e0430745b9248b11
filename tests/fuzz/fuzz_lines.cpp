// Fuzz target for the whole-block conversion: the input is a text, read and
// converted as the programs do (the lines of a block in one walk, the lines
// the walk leaves to the per-line path one at a time), on every path, with
// block and piece sizes taken from its first byte, and compared with the
// reference readings of the text line by line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "convert/convert_line.hpp"
#include "reference/as_program.hpp"

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_lines: %s\n", what);
        std::abort();
    }
}

template <convert::rule_set Rules>
void run(std::string_view text, std::size_t chunk, std::size_t block, std::size_t out_block)
{
    const as_program::text_result want = as_program::reference_text(text, Rules == convert::rule_set::full);
    for (convert::path how : convert::every_path) {
        if (!convert::path_runs_here(how))
            continue;
        check(as_program::convert_text<Rules>(how, text, chunk, block, out_block) == want,
              "the conversion of whole blocks differs from the reference");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned sizes = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    constexpr std::size_t blocks[] = {1, 3, 64, 65, 100, 4096};
    constexpr std::size_t chunks[] = {1, 7, 64, 1 << 20};
    constexpr std::size_t out_blocks[] = {16, 100, 4096, 1 << 17};
    const std::size_t block = blocks[sizes % 6];
    const std::size_t chunk = chunks[(sizes / 6) % 4];
    const std::size_t out_block = out_blocks[(sizes / 24) % 4];
    run<convert::rule_set::full>(text, chunk, block, out_block);
    run<convert::rule_set::reduced>(text, chunk, block, out_block);
    return 0;
}
