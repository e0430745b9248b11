// make_text [--dense] SIZE [SEED] OUT: writes a DOS text file of exactly
// SIZE bytes (K, M and G multiply by 1000, 1000^2 and 1000^3), the same bytes
// for the same seed; --dense takes the dense model of text_model.hpp instead
// of the prose one.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "text_model.hpp"

namespace {

// Streams generated text into a file through one string buffer. The generator hands its pieces to
// a callback that gathers them in block and writes it out when nearly full; a last write takes the
// rest. Usage and size errors return 2 before the output is opened, so an existing file stays
// untouched; a failed open, write or close returns 1.
bool parse_size(const char* s, std::uint64_t& size)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(s, &end, 10);
    if (errno != 0 || end == s)
        return false;
    std::uint64_t scale = 1;
    if (*end == 'K' || *end == 'k')
        scale = 1000;
    else if (*end == 'M' || *end == 'm')
        scale = 1000 * 1000;
    else if (*end == 'G' || *end == 'g')
        scale = 1000 * 1000 * 1000;
    else if (*end != '\0')
        return false;
    // 10K gives 10000; 10KB is refused.
    if (scale != 1 && end[1] != '\0')
        return false;
    size = n * scale;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    bench::text_model model = bench::text_model::prose;
    if (argc > 1 && std::strcmp(argv[1], "--dense") == 0) {
        model = bench::text_model::dense;
        // Dropping the option shifts the rest, so SIZE is argv[1] with or without it.
        --argc;
        ++argv;
    }
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: make_text [--dense] SIZE [SEED] OUT\n");
        return 2;
    }
    std::uint64_t size = 0;
    if (!parse_size(argv[1], size)) {
        std::fprintf(stderr, "make_text: bad size %s\n", argv[1]);
        return 2;
    }
    const std::uint64_t seed = argc == 4 ? std::strtoull(argv[2], nullptr, 10) : 1;
    const char* out_name = argv[argc - 1];
    std::FILE* out = std::fopen(out_name, "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "make_text: %s: %s\n", out_name, std::strerror(errno));
        return 1;
    }
    std::string block;
    block.reserve(1 << 20);
    bool failed = false;
    auto write_block = [&] {
        if (!block.empty() && std::fwrite(block.data(), 1, block.size(), out) != block.size())
            failed = true;
        block.clear();
    };
    bench::make_text(seed, size, [&](std::string_view piece) {
        block += piece;
        // A piece is at most 122 bytes (a line of 120 with CR LF), so flushing 256 bytes early
        // keeps block within its reserved 1 MiB.
        if (block.size() >= (1 << 20) - 256)
            write_block();
    }, model);
    write_block();
    // fclose writes out what stdio still holds, so a full disk may show only here.
    if (std::fclose(out) != 0)
        failed = true;
    if (failed) {
        std::fprintf(stderr, "make_text: writing %s failed\n", out_name);
        return 1;
    }
    return 0;
}
