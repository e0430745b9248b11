// Converting as the programs do, for the unit tests and the fuzz targets:
// one line with exactly input_slack bytes behind it into exactly
// result_room bytes of heap, so that the sanitizers see any read or store
// past either; and a whole text through the line reader and the converter
// with the driver's own loop (src/driver/convert_loop.hpp: whole lines of a
// block at once, a line the block walk leaves to the per-line path one at a
// time), next to the reference reading of the same text, which shares
// nothing with the programs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "convert/convert_line.hpp"
#include "driver/convert_loop.hpp"
#include "reference/convert_reference.hpp"
#include "reference/line_reference.hpp"
#include "runtime/line_reader.hpp"

namespace as_program {

// One line on one path; the slack is filled with filler, whose bytes repeat.
template <convert::rule_set Rules>
convert::converted convert_line(convert::path how, std::string_view line, std::string_view filler,
                                std::string& result)
{
    const std::unique_ptr<char[]> padded(new char[line.size() + convert::input_slack]);
    if (!line.empty())
        std::memcpy(padded.get(), line.data(), line.size());
    for (std::size_t i = 0; i < convert::input_slack; ++i)
        padded[line.size() + i] = filler.empty() ? '"' : filler[i % filler.size()];
    const std::size_t room = convert::result_room(line.size());
    const std::unique_ptr<char[]> out(new char[room]);
    std::memset(out.get(), '#', room);
    const convert::converted c =
        convert::convert_line<Rules>(std::string_view(padded.get(), line.size()), out.get(), how);
    result.assign(out.get(), std::min(c.length, room));
    return c;
}

// A source that hands out data in pieces of at most chunk bytes.
struct chunked_source {
    std::string_view data;
    std::size_t chunk;
    std::size_t pos = 0;

    std::size_t operator()(char* buffer, std::size_t size)
    {
        const std::size_t n = std::min({chunk, size, data.size() - pos});
        std::memcpy(buffer, data.data() + pos, n);
        pos += n;
        return n;
    }
};

// What a run writes to its output and shows on redirected standard output,
// and how it ends.
struct text_result {
    std::string output;
    std::string echo;
    bool too_long = false;      // "Illegal function call" after the output
    bool out_of_space = false;  // "Out of string space" after the output
    std::size_t whole_lines = 0;  // lines the block walk converted
    bool operator==(const text_result& o) const
    {
        return output == o.output && echo == o.echo && too_long == o.too_long &&
               out_of_space == o.out_of_space;
    }
};

// The echo of one converted line: each carriage return and line feed in it
// shows as 13, 10, and so does its end.
inline void echo_line(std::string& echo, std::string_view result)
{
    for (const char c : result)
        echo += c == '\r' || c == '\n' ? std::string_view("\r\n") : std::string_view(&c, 1);
    echo += "\r\n";
}

// The echo of the lines a block walk converted, as the programs show it:
// their bytes, with each line feed the walk noted inside a line shown as 13,
// 10. A noted place that holds no line feed, or one out of order, shows as
// "<bad line feed>", so that the comparison with the reference fails.
inline void echo_lines(std::string& echo, std::string_view lines, const convert::line_feeds& feeds)
{
    std::size_t from = 0;
    for (std::size_t k = 0; k < feeds.count; ++k) {
        const std::size_t at = feeds.at[k];
        if (at < from || at >= lines.size() || lines[at] != '\n') {
            echo += "<bad line feed>";
            return;
        }
        echo += lines.substr(from, at - from);
        echo += "\r\n";
        from = at + 1;
    }
    echo += lines.substr(from);
}

// The string memory a line may take in the programs: that of a run with two
// open channels.
constexpr std::size_t string_space = 60000 - 2 * 512;

// The room in the output's block, as the driver loop takes it.
struct block_room {
    char* at = nullptr;
    std::size_t size = 0;
    std::size_t until_full = 0;
};

// The driver loop's ways to a text in memory: the line reader over chunks
// of it, and an output block of out_block bytes (its size decides where the
// block walk stops) written out to t.output when full.
struct text_io {
    runtime::line_reader& reader;
    chunked_source& fill;
    text_result& t;
    std::size_t out_block;
    std::size_t out_capacity;
    std::unique_ptr<char[]> out{new char[out_capacity]};
    std::size_t used = 0;

    void flush()
    {
        t.output.append(out.get(), used);
        used = 0;
    }
    void flush_when_full()
    {
        if (used >= out_block)
            flush();
    }
    std::string_view unread() { return runtime::reader_unread(reader); }
    void take(std::size_t bytes) { runtime::reader_take(reader, bytes); }
    block_room room() { return {out.get() + used, out_capacity - used, out_block - used}; }
    void show_and_write_lines(std::size_t length, const convert::line_feeds& feeds)
    {
        const std::string_view lines(out.get() + used, length);
        used += length;
        echo_lines(t.echo, lines, feeds);
        for (std::size_t i = 1; i < lines.size(); ++i)
            t.whole_lines += lines[i] == '\n' && lines[i - 1] == '\r';
        flush_when_full();
    }
    bool read_line(std::string_view& line)
    {
        if (runtime::reader_at_end(reader, fill))
            return false;
        t.too_long = runtime::reader_read_line(reader, fill, line) == runtime::read_status::too_long;
        return !t.too_long;
    }
    char* room_for_line(std::size_t size)
    {
        if (out_capacity - used < size + 2)
            flush();
        return out.get() + used;
    }
    void show_and_write_line(const convert::converted& c)
    {
        echo_line(t.echo, std::string_view(out.get() + used, c.length));
        used += c.length;
        out[used++] = '\r';
        out[used++] = '\n';
        flush_when_full();
    }
    void out_of_string_space() { t.out_of_space = true; }
};

// The text as the driver converts it, through the driver's own loop.
// out_block plays the output's block; the output goes to the result.
template <convert::rule_set Rules>
text_result convert_text(convert::path how, std::string_view data, std::size_t chunk,
                         std::size_t block, std::size_t out_block = 4096, bool whole_blocks = true)
{
    runtime::line_reader r;
    runtime::reader_init(r, block);
    r.split_lines = !whole_blocks;
    chunked_source fill{data, chunk};
    text_result t;
    text_io io{r, fill, t, out_block, 2 * out_block + convert::result_room(runtime::line_limit)};
    convert::line_feeds feeds;
    driver::convert_every_line<Rules>(io, whole_blocks, string_space, feeds, how);
    io.flush();
    return t;
}

// The same by the reference readings, one line at a time.
inline text_result reference_text(std::string_view data, bool backslash_codes)
{
    const reference::expected lines = reference::reference_lines(data);
    text_result t;
    for (std::size_t i = 0; i < lines.count(); ++i) {
        const reference::converted c = reference::convert(lines.line(i), backslash_codes);
        if (c.memory > string_space) {
            t.out_of_space = true;
            return t;
        }
        t.output += c.result;
        t.output += "\r\n";
        echo_line(t.echo, c.result);
    }
    t.too_long = lines.too_long;
    return t;
}

}  // namespace as_program
