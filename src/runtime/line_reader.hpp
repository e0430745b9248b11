// Splitting a byte stream into lines:
//
//  - a carriage return ends a line, and one line feed directly after it is
//    taken with it;
//  - any other line feed is an ordinary byte, and so is a carriage return
//    that directly follows such a line feed;
//  - NUL bytes are dropped; "directly" means the raw bytes, so a NUL between
//    a line feed and a carriage return lets the carriage return end the line;
//  - byte 26 (Ctrl-Z) ends the file wherever it stands;
//  - the last line needs no terminator.
//
// The source is any callable `std::size_t fill(char* buffer, std::size_t size)`
// that returns the number of bytes it put in buffer, 0 at the physical end.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace runtime {

// A line of this many bytes or more is refused ("Illegal function call").
constexpr std::size_t line_limit = 32767;

// Every line handed out is followed by this many readable bytes (of no
// particular value), so that a reader of the line may load whole words.
constexpr std::size_t line_slack = 64;

struct line_reader {
    std::unique_ptr<char[]> block;
    std::size_t capacity = 0;
    std::size_t pos = 0;       // next unread byte of block
    std::size_t len = 0;       // bytes in block
    std::size_t special = 0;   // next NUL or Ctrl-Z at or after pos, or len
    bool special_known = false;
    bool source_done = false;  // the source has reached its physical end
    bool ended = false;        // nothing is left before the end or a Ctrl-Z
    bool skip_lf = false;      // the last line ended at a carriage return
    std::string line;          // a line that crosses blocks or held NUL bytes
};

enum class read_status { ok, too_long };

void reader_init(line_reader& r, std::size_t block_size);

namespace detail {

template <class Fill>
bool have_byte(line_reader& r, Fill& fill)
{
    if (r.pos < r.len)
        return true;
    if (r.source_done)
        return false;
    r.pos = 0;
    r.len = fill(r.block.get(), r.capacity);
    r.special_known = false;
    if (r.len == 0) {
        r.source_done = true;
        return false;
    }
    return true;
}

inline std::size_t find_special(const line_reader& r)
{
    const char* b = r.block.get();
    const std::size_t n = r.len - r.pos;
    const void* nul = std::memchr(b + r.pos, 0, n);
    const std::size_t limit = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - b) : r.len;
    const void* eof = std::memchr(b + r.pos, 26, limit - r.pos);
    return eof ? static_cast<std::size_t>(static_cast<const char*>(eof) - b) : limit;
}

// The line held in s, with line_slack bytes added behind it.
inline std::string_view with_slack(std::string& s)
{
    const std::size_t size = s.size();
    s.append(line_slack, '\0');
    return std::string_view(s.data(), size);
}

}  // namespace detail

// True when no byte is left before the physical end or the first Ctrl-Z; once
// true it stays true.
template <class Fill>
bool reader_at_end(line_reader& r, Fill& fill)
{
    if (r.ended)
        return true;
    if (r.skip_lf) {
        if (!detail::have_byte(r, fill)) {
            r.ended = true;
            return true;
        }
        if (r.block[r.pos] == '\n')
            ++r.pos;
        r.skip_lf = false;
    }
    if (!detail::have_byte(r, fill) || r.block[r.pos] == 26)
        r.ended = true;
    return r.ended;
}

// Reads the next line into out, which stays valid until the next call and is
// followed by line_slack readable bytes. At the end it gives the empty line.
template <class Fill>
read_status reader_read_line(line_reader& r, Fill& fill, std::string_view& out)
{
    out = {};
    if (reader_at_end(r, fill))
        return read_status::ok;
    r.line.clear();
    bool copied = false;    // part of the line is already in r.line
    bool after_lf = false;  // the byte before the scan position is an ordinary line feed
    for (;;) {
        if (!detail::have_byte(r, fill))
            break;  // the physical end closes the last line
        const char* b = r.block.get();
        if (!r.special_known || r.special < r.pos) {
            r.special = detail::find_special(r);
            r.special_known = true;
        }
        const std::size_t start = r.pos;
        std::size_t i = start;
        // Scan up to the next NUL or Ctrl-Z for a carriage return that ends the line.
        for (;;) {
            const void* cr = std::memchr(b + i, '\r', r.special - i);
            if (cr == nullptr)
                break;
            const std::size_t k = static_cast<std::size_t>(static_cast<const char*>(cr) - b);
            const bool follows_lf = k > start ? b[k - 1] == '\n' : after_lf;
            if (!follows_lf) {
                // The line ends here.
                const std::size_t piece = k - start;
                r.pos = k + 1;
                r.skip_lf = true;
                if (!copied) {
                    if (piece >= line_limit)
                        return read_status::too_long;
                    out = std::string_view(b + start, piece);
                    return read_status::ok;
                }
                r.line.append(b + start, piece);
                if (r.line.size() >= line_limit)
                    return read_status::too_long;
                out = detail::with_slack(r.line);
                return read_status::ok;
            }
            i = k + 1;  // a carriage return after a line feed stays in the line
        }
        // No line end before the next NUL, Ctrl-Z or the end of the block.
        const std::size_t stop = r.special;
        r.line.append(b + start, stop - start);
        copied = true;
        if (r.line.size() >= line_limit)
            return read_status::too_long;
        if (stop > start)
            after_lf = b[stop - 1] == '\n';
        if (stop < r.len) {
            if (b[stop] == 26) {
                r.pos = stop;
                r.ended = true;
                break;
            }
            r.pos = stop + 1;  // a NUL is dropped and ends the adjacency
            after_lf = false;
        } else {
            r.pos = stop;
        }
    }
    out = detail::with_slack(r.line);
    return read_status::ok;
}

}  // namespace runtime
