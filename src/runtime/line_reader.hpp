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
//
// Each block is looked at once: the carriage returns, NUL bytes and Ctrl-Z
// of 64 bytes at a time are marked in a bit mask, and the lines are split
// from the marks, many at a time, and handed out in place in the block. Only
// a line that crosses blocks or holds NUL bytes is copied.
//
// A caller that converts whole blocks takes the unread lines of the block at
// once (reader_unread, reader_take) and reads one line at a time only where
// the block's lines are not plain; lines are then not split ahead.
//
// What the end of the text shows is kept for the warnings of a run: whether
// the whole text was one line with line feeds and no carriage return (seen
// once, when the first line turns out to be the last), and where a Ctrl-Z
// that ended it stands (the reader stays on it).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/line_marks.hpp"
#include "runtime/page_block.hpp"

namespace runtime {

// A line of this many bytes or more is refused ("Illegal function call").
constexpr std::size_t line_limit = 32767;

// Every line handed out is followed by this many readable bytes (of no
// particular value), so that a reader of the line may load whole vectors.
constexpr std::size_t line_slack = 64;

// A line split ahead, in place in the block.
struct split_line {
    std::size_t start;
    std::size_t length;
    std::size_t next;  // where the line after it starts
};

// A line that crosses blocks or holds NUL bytes, copied: room for the line
// limit and its slack, taken with the block.
struct copied_line {
    char* data = nullptr;
    std::size_t size = 0;
};

struct line_reader {
    // The block read into, then the room of the copied line and of the
    // lines split ahead: one allocation. Only what is written is ever
    // read, so none of it is cleared first.
    page_block block;
    std::size_t capacity = 0;
    std::size_t pos = 0;         // next unread byte of block
    std::size_t len = 0;         // bytes in block
    std::uint64_t block_at = 0;  // where the block starts in the source
    std::size_t mark_base = 0;   // the 64 bytes from here are marked in marks
    std::uint64_t marks = 0;     // carriage returns, NULs and Ctrl-Z among them
    bool source_done = false;    // the source has reached its physical end
    bool ended = false;          // nothing is left before the end or a Ctrl-Z
    bool skip_lf = false;        // the last line ended at a carriage return
    copied_line line;            // a line that crosses blocks or held NUL bytes
    split_line* split = nullptr;  // lines split ahead from pos on
    std::size_t split_count = 0;
    std::size_t split_next = 0;  // the next of them to hand out
    bool split_lines = true;     // lines are split ahead (not when whole blocks are taken)
    // The text was one line, ended by the physical end or a Ctrl-Z, that
    // holds line feeds and no carriage return: a file with Unix line ends.
    bool unix_line_ends = false;
};

// How many lines are split ahead at most.
constexpr std::size_t split_ahead = 256;

enum class read_status { ok, too_long };

void reader_init(line_reader& r, std::size_t block_size);

namespace detail {

// Marks the 64 bytes from at on (the block has line_slack readable bytes past
// its end; marks past len are dropped).
inline void mark_from(line_reader& r, std::size_t at)
{
    r.mark_base = at;
    r.marks = marks_within(r.block.get(), at, r.len);
}

// The first carriage return, NUL or Ctrl-Z at or after i, or len.
inline std::size_t next_mark(line_reader& r, std::size_t i)
{
    for (;;) {
        const std::size_t off = i - r.mark_base;
        if (off < 64) {
            const std::uint64_t m = r.marks & (~std::uint64_t{0} << off);
            if (m != 0)
                return r.mark_base + static_cast<std::size_t>(std::countr_zero(m));
            i = r.mark_base + 64;
        }
        if (i >= r.len)
            return r.len;
        mark_from(r, i);
    }
}

template <class Fill>
bool have_byte(line_reader& r, Fill& fill)
{
    if (r.pos < r.len)
        return true;
    if (r.source_done)
        return false;
    r.block_at += r.len;
    r.pos = 0;
    r.len = fill(r.block.get(), r.capacity);
    std::memset(r.block.get() + r.len, 0, line_slack);  // read past the last line, never written
    r.mark_base = 0;
    r.marks = 0;
    if (r.len == 0) {
        r.source_done = true;
        return false;
    }
    mark_from(r, 0);
    return true;
}

// Splits the lines from pos on ahead, as long as each one ends with a
// carriage return within the block, holds no NUL and is short enough, and
// neither a Ctrl-Z nor the end of the block comes first: the reader's other
// path sees to those. The marks are walked in order, 64 bytes at a time, so
// that finding the end of a line costs no search of its own.
inline void split_ahead_from_pos(line_reader& r)
{
    const char* b = r.block.get();
    const std::size_t len = r.len;
    std::size_t start = r.pos;
    std::size_t count = 0;
    std::size_t at = start;  // the marks in m are those of the 64 bytes from here
    std::uint64_t m = marks_within(b, at, len);
    while (count < split_ahead) {
        while (m == 0) {
            at += 64;
            if (at >= len)
                goto done;
            m = marks_within(b, at, len);
        }
        const std::size_t k = at + static_cast<std::size_t>(std::countr_zero(m));
        m &= m - 1;
        if (b[k] != '\r')
            break;  // a NUL or a Ctrl-Z
        // A carriage return that follows an ordinary line feed stays in the line.
        if (k > start && b[k - 1] == '\n')
            continue;
        if (k + 1 >= len || k - start >= line_limit)
            break;
        const std::size_t next = k + 1 + (b[k + 1] == '\n');  // a line feed after it is taken too
        r.split[count++] = split_line{start, k - start, next};
        start = next;
    }
done:
    r.split_count = count;
    r.split_next = 0;
}

// Appends to the copied line at most what keeps it within the line limit:
// a longer line is refused anyway, and its copy never needs more memory
// than was reserved when the reader was made.
inline void keep_part(copied_line& line, const char* from, std::size_t size)
{
    const std::size_t kept = std::min(size, line_limit - std::min(line.size, line_limit));
    std::memcpy(line.data + line.size, from, kept);
    line.size += kept;
}

// The line held in s, with line_slack bytes added behind it.
inline std::string_view with_slack(copied_line& line)
{
    std::memset(line.data + line.size, 0, line_slack);
    return std::string_view(line.data, line.size);
}

// A copied line that reached the line limit, as far as it is kept.
inline read_status too_long(const copied_line& line, std::string_view& out)
{
    out = std::string_view(line.data, line.size);
    return read_status::too_long;
}

}  // namespace detail

// True when no byte is left before the physical end or the first Ctrl-Z; once
// true it stays true.
template <class Fill>
bool reader_at_end(line_reader& r, Fill& fill)
{
    if (r.split_next < r.split_count)
        return false;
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

namespace detail {

// The line that a carriage return at k ends; the segment of it in this block
// starts at start, and copied says whether a part of it came before. A line
// feed right after the carriage return is taken with it.
inline read_status end_line_at(line_reader& r, std::size_t start, std::size_t k, bool copied,
                               std::string_view& out)
{
    const char* b = r.block.get();
    const std::size_t piece = k - start;
    r.pos = k + 1;
    if (r.pos < r.len)
        r.pos += b[r.pos] == '\n';
    else
        r.skip_lf = true;
    if (!copied) {
        out = std::string_view(b + start, piece);
        return piece >= line_limit ? read_status::too_long : read_status::ok;
    }
    keep_part(r.line, b + start, piece);
    if (r.line.size >= line_limit)
        return too_long(r.line, out);
    out = with_slack(r.line);
    return read_status::ok;
}

// The last line, ended by the physical end or a Ctrl-Z, as copied. One that
// is also the first holds the whole text (but its NULs), which is looked at
// once for Unix line ends.
inline read_status end_last_line(line_reader& r, bool copied, std::uint64_t line_at,
                                 std::string_view& out)
{
    if (!copied)
        r.line.size = 0;
    if (line_at == 0) {
        const std::string_view whole(r.line.data, r.line.size);
        r.unix_line_ends = whole.find('\n') != std::string_view::npos &&
                           whole.find('\r') == std::string_view::npos;
    }
    out = with_slack(r.line);
    return read_status::ok;
}

// A line that is not split ahead, read segment by segment: up to a carriage
// return that ends it, or up to a NUL, a Ctrl-Z or the end of the block,
// where the segment is copied and the line goes on (a NUL is dropped).
template <class Fill>
read_status read_line_by_segments(line_reader& r, Fill& fill, std::string_view& out)
{
    bool copied = false;    // part of the line is already in r.line
    bool after_lf = false;  // the byte before the segment is an ordinary line feed
    const std::uint64_t line_at = r.block_at + r.pos;  // where the line starts in the source
    while (have_byte(r, fill)) {
        const char* b = r.block.get();
        const std::size_t start = r.pos;  // the segment of the line in this block
        std::size_t k = next_mark(r, start);
        // Carriage returns that follow an ordinary line feed stay in the line.
        while (k < r.len && b[k] == '\r' && (k > start ? b[k - 1] == '\n' : after_lf))
            k = next_mark(r, k + 1);
        if (k < r.len && b[k] == '\r')
            return end_line_at(r, start, k, copied, out);
        if (!copied)
            r.line.size = 0;
        keep_part(r.line, b + start, k - start);
        copied = true;
        if (r.line.size >= line_limit)
            return too_long(r.line, out);
        if (k > start)
            after_lf = b[k - 1] == '\n';
        r.pos = k;
        if (k < r.len) {
            if (b[k] == 26) {
                r.ended = true;
                break;
            }
            r.pos = k + 1;  // a NUL is dropped and ends the adjacency
            after_lf = false;
        }
    }
    return end_last_line(r, copied, line_at, out);
}

}  // namespace detail

// Reads the next line into out, which stays valid until the next call and is
// followed by line_slack readable bytes. At the end it gives the empty line.
// A line of line_limit bytes or more is too_long, and out then holds the
// part of it read so far (at least line_limit bytes, without the slack).
template <class Fill>
read_status reader_read_line(line_reader& r, Fill& fill, std::string_view& out)
{
    out = {};
    if (reader_at_end(r, fill))
        return read_status::ok;
    if (r.split_next == r.split_count && !r.skip_lf && r.split_lines)
        detail::split_ahead_from_pos(r);
    if (r.split_next < r.split_count) {
        const split_line& l = r.split[r.split_next++];
        r.pos = l.next;
        out = std::string_view(r.block.get() + l.start, l.length);
        return read_status::ok;
    }
    return detail::read_line_by_segments(r, fill, out);
}

// The unread bytes of the block, when the reader stands at the start of a
// line in it with no line split ahead and no line feed left to skip; else
// empty. line_slack readable bytes follow them. A caller that takes whole
// lines from here hands their length to reader_take.
inline std::string_view reader_unread(const line_reader& r)
{
    if (r.ended || r.skip_lf || r.split_next < r.split_count || r.pos >= r.len)
        return {};
    return std::string_view(r.block.get() + r.pos, r.len - r.pos);
}

// Takes that many bytes, whole lines ended by a carriage return and a line
// feed, from reader_unread.
inline void reader_take(line_reader& r, std::size_t bytes) { r.pos += bytes; }

// Where the text ended at a Ctrl-Z: its offset in the source and the bytes
// of the block read after it. found is false where the text ended otherwise
// or has not ended yet.
struct ctrl_z_end {
    bool found = false;
    std::uint64_t at = 0;
    std::string_view after;
};

inline ctrl_z_end reader_ctrl_z(const line_reader& r)
{
    if (!r.ended || r.pos >= r.len || r.block[r.pos] != 26)
        return {};
    return {true, r.block_at + r.pos,
            std::string_view(r.block.get() + r.pos + 1, r.len - r.pos - 1)};
}

}  // namespace runtime
