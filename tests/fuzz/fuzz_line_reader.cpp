// Fuzz target for the line splitter.
//
// Input layout:
//   byte 0      block size, 1 + (byte % 160)
//   byte 1      bits 0-2: how many chunk-size bytes follow (0 to 7);
//               bit 3: ask for the end twice before every line;
//               bits 4-7 all set: stretch the data (see byte 2)
//   byte 2      when stretching: the first data byte stands 32700 + byte
//               times, followed by the rest of the data, so that lines near
//               the 32767-byte limit are cheap to reach; block and chunk sizes
//               are then 16 times larger, to keep the run short
//   chunk sizes each 1 + (byte % 64): the source hands out the data in pieces
//               of these sizes, in turn
//   the rest    the data
//
// The lines are compared with a reference that walks the bytes one at a time,
// for the chunking chosen by the input and for a few fixed ones; every
// chunking must give the same lines, no line may hold a NUL, a Ctrl-Z or a
// carriage return that ends lines, and line_slack readable bytes must follow
// every line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "reference/line_reference.hpp"
#include "runtime/line_reader.hpp"

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_line_reader: %s\n", what);
        std::abort();
    }
}

using reference::expected;
using reference::reference_lines;

volatile unsigned slack_sink = 0;

struct chunked_source {
    std::string_view data;
    const std::vector<std::size_t>& sizes;  // empty: as much as asked for
    std::size_t pos = 0;
    std::size_t turn = 0;
    bool finished = false;

    std::size_t operator()(char* buffer, std::size_t size)
    {
        check(buffer != nullptr && size > 0, "fill called without room");
        check(!finished, "fill called again after the physical end");
        std::size_t n = std::min(size, data.size() - pos);
        if (!sizes.empty())
            n = std::min(n, sizes[turn++ % sizes.size()]);
        std::memcpy(buffer, data.data() + pos, n);
        pos += n;
        finished = n == 0;
        return n;
    }
};

void check_line(std::string_view line)
{
    for (std::size_t i = 0; i < line.size(); ++i) {
        check(line[i] != '\0', "a line holds a NUL byte");
        check(line[i] != '\x1a', "a line holds a Ctrl-Z");
        if (line[i] == '\r')
            check(i > 0 && line[i - 1] == '\n', "a line holds a carriage return that ends lines");
    }
}

void read_all(std::string_view data, std::size_t block, const std::vector<std::size_t>& sizes,
              bool ask_twice, const expected& want)
{
    runtime::line_reader r;
    runtime::reader_init(r, block);
    chunked_source fill{data, sizes};
    std::size_t n = 0;
    for (;;) {
        const bool end = runtime::reader_at_end(r, fill);
        if (ask_twice)
            check(runtime::reader_at_end(r, fill) == end, "the end test changed its answer");
        if (end)
            break;
        std::string_view line;
        const runtime::read_status st = runtime::reader_read_line(r, fill, line);
        if (st == runtime::read_status::too_long) {
            check(want.too_long && n == want.count(), "too long where the reference is not");
            return;
        }
        // Every line is followed by line_slack readable bytes: touch them, so
        // that the sanitizer sees a line that ends at the edge of its memory.
        unsigned sum = 0;
        for (std::size_t i = 0; i < runtime::line_slack; ++i)
            sum += static_cast<unsigned char>(line.data()[line.size() + i]);
        slack_sink = slack_sink + sum;
        check(n < want.count(), "more lines than the reference");
        check(line == want.line(n), "a line differs from the reference");
        check_line(line);
        ++n;
    }
    check(!want.too_long, "no too-long line where the reference has one");
    check(n == want.count(), "fewer lines than the reference");
    // What the end of the text shows: the text before the first Ctrl-Z holds
    // line feeds and not one carriage return; the Ctrl-Z's offset, with the
    // bytes read after it.
    const std::string_view text = data.substr(0, data.find('\x1a'));
    check(r.unix_line_ends == (text.find('\n') != text.npos && text.find('\r') == text.npos),
          "Unix line ends where the text says otherwise, or the other way round");
    const runtime::ctrl_z_end z = runtime::reader_ctrl_z(r);
    check(z.found == (text.size() < data.size()), "a Ctrl-Z found where there is none, or missed");
    check(!z.found || (z.at == text.size() && data.substr(z.at + 1, z.after.size()) == z.after),
          "the Ctrl-Z's place or the bytes after it differ");
    // Once at the end, the reader stays there and gives empty lines.
    std::string_view line = "x";
    check(runtime::reader_read_line(r, fill, line) == runtime::read_status::ok && line.empty(),
          "a line after the end");
    check(runtime::reader_at_end(r, fill), "the end did not stay");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 3)
        return 0;
    const std::size_t count = bytes[1] & 7;
    const bool ask_twice = (bytes[1] & 8) != 0;
    const bool stretch = (bytes[1] & 0xf0) == 0xf0;
    const std::size_t repeat = 32700 + bytes[2];
    const std::size_t scale = stretch ? 16 : 1;
    const std::size_t block = scale * (1 + bytes[0] % 160);
    std::size_t at = 3;
    std::vector<std::size_t> sizes;
    for (; sizes.size() < count && at < size; ++at)
        sizes.push_back(scale * (1 + bytes[at] % 64));

    std::string data(reinterpret_cast<const char*>(bytes + at), size - at);
    if (stretch && !data.empty())
        data.insert(0, repeat - 1, data[0]);

    // The two ways of marking the bytes that matter agree at every offset.
    if (data.size() >= 64)
        for (std::size_t i = 0; i + 64 <= data.size() && i < 256; ++i)
            check(runtime::detail::marks_plain(data.data() + i) == runtime::detail::marks_of(data.data() + i),
                  "the marks of the plain and the vector way differ");

    const expected want = reference_lines(data);
    const std::vector<std::size_t> whole;
    read_all(data, block, sizes, ask_twice, want);
    if (data.size() <= 4096) {  // long data costs too much time for these
        read_all(data, 1, whole, false, want);
        read_all(data, 512, whole, true, want);
    }
    read_all(data, data.size() + 1, whole, false, want);  // all of it in one block
    return 0;
}
