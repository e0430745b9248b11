#include "runtime/channels.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/console.hpp"
#include "runtime/host_io.hpp"
#include "runtime/keyboard.hpp"
#include "runtime/channel_table.hpp"
#include "runtime/line_reader.hpp"
#include "runtime/program.hpp"

namespace runtime {

using table::channel;
using table::block_size;
using table::out_block_size;
using table::out_write_unit;
using table::channel_at;
using table::set_closed;
using table::spare_room_of;

namespace {

// Reads a block from the channel's file; the fatal report on failure.
struct eread_block {
    int number;
    channel& ch;

    std::size_t operator()(char* buffer, std::size_t size)
    {
        if (ch.kind == device::nul)
            return 0;
        const bool keyboard = ch.kind == device::con && keyboard_is_terminal();
        const std::size_t want = keyboard ? size / 2 : size;  // room for the Enter key's pairs
        for (;;) {
            const ssize_t n = ::read(ch.fd, buffer, want);
            if (n >= 0)
                return keyboard ? expand_enter_keys(buffer, static_cast<std::size_t>(n))
                                : static_cast<std::size_t>(n);
            if (const int e = errno; e != EINTR)
                fatal(error_from_errno(e, operation::read), operation::read, number, e);
        }
    }
};

// Writes out the channel's collected output. The console goes first, since
// its echo may be taken from the block and must be out before the block is
// used again; so a failed write finds every line before it on the console.
// On a refusal the file is closed first, keeping what the host took, and the
// run ends with the report.
//
// A full block is written up to its last multiple of out_write_unit and the
// rest is kept for the next: every output file is written from its start,
// so its writes then begin and end on boundaries of 64 KiB. Linux takes
// such writes into its page cache for about a tenth less than writes that
// end inside a page or inside one of its larger pages (folios). The file
// then ends inside a line until the next write, as it would on DOS, whose
// buffers were written when full.
void eflush_channel(int number, channel& ch, operation op, bool whole = true)
{
    console_flush();
    const std::size_t written = whole ? ch.out_used : ch.out_used / out_write_unit * out_write_unit;
    const int e = write_all(ch.fd, std::string_view(ch.out.get(), written));
    if (e != 0) {
        ch.out_used = 0;
        close_quietly(ch.fd);
        set_closed(ch);
        fatal(error_from_errno(e, op), op, number, e);
    }
    ch.out_used -= written;
    if (ch.out_used > 0)
        std::memmove(ch.out.get(), ch.out.get() + written, ch.out_used);
}

// The line of length bytes that stands after the block's contents, with a
// carriage return and a line feed put after it.
std::string_view end_line_in_block(channel& ch, std::size_t length)
{
    char* line = ch.out.get() + ch.out_used;
    line[length] = '\r';
    line[length + 1] = '\n';
    return std::string_view(line, length + 2);
}

// Takes that line into the block's contents; a full block is written out.
void ekeep_line_in_block(int number, channel& ch, std::size_t length)
{
    ch.out_used += length + 2;
    if (ch.out_used >= out_block_size)
        eflush_channel(number, ch, operation::write, false);
}

}  // namespace

bool eread_line(int number, std::string_view& line)
{
    line = {};
    channel* ch = channel_at(number);
    if (ch == nullptr || !ch->open || ch->writing)
        return false;
    eread_block source{number, *ch};
    if (reader_at_end(ch->reader, source))
        return false;
    if (reader_read_line(ch->reader, source, line) == read_status::too_long)
        fatal(error::illegal_function_call, operation::read, number);
    return true;
}

void ewrite_line(int number, std::string_view line)
{
    channel* ch = channel_at(number);
    if (ch == nullptr || !ch->open || !ch->writing)
        return;
    switch (ch->kind) {
    case device::nul:
    case device::other:
        return;
    case device::con: {
        std::string shown(line);
        shown += "\r\n";
        console_write_device(shown);
        return;
    }
    case device::none:
        std::memcpy(eroom_for_line(number, line.size()), line.data(), line.size());
        end_line_in_block(*ch, line.size());
        ekeep_line_in_block(number, *ch, line.size());
        return;
    }
}

char* eroom_for_line(int number, std::size_t size)
{
    channel* ch = channel_at(number);
    if (ch == nullptr || !ch->open || !ch->writing || ch->kind != device::none) {
        return spare_room_of(size);
    }
    if (ch->out_capacity - ch->out_used < size + 2) {
        eflush_channel(number, *ch, operation::write);
        if (ch->out_capacity < size + 2) {
            ch->out_capacity = out_block_size + size + 2;
            ch->out = new_page_block(ch->out_capacity);
        }
    }
    return ch->out.get() + ch->out_used;
}

void eshow_and_write_line(int number, std::size_t length, bool breaks)
{
    channel* ch = channel_at(number);
    if (ch == nullptr || !ch->open || !ch->writing || ch->kind != device::none) {
        const std::string_view line(table::spare_room(), length);
        print_line(line);
        ewrite_line(number, line);
        return;
    }
    const std::string_view line = end_line_in_block(*ch, length);
    if (breaks)
        print_line(line.substr(0, length));  // the echo needs a copy of its own
    else
        echo_kept_line(line);
    ekeep_line_in_block(number, *ch, length);
}

bool start_whole_blocks(int input, int output)
{
    channel* in = channel_at(input);
    channel* out = channel_at(output);
    if (in == nullptr || !in->open || in->writing || out == nullptr || !out->open || !out->writing ||
        out->kind != device::none || console_is_terminal())
        return false;
    in->reader.split_lines = false;
    return true;
}

std::string_view unread_in_block(int input)
{
    return reader_unread(channel_at(input)->reader);
}

void take_from_block(int input, std::size_t bytes)
{
    reader_take(channel_at(input)->reader, bytes);
}

block_room room_in_block(int output)
{
    channel& ch = *channel_at(output);
    // The block is written out as soon as it is full, so there is always a
    // block's room and more.
    return block_room{ch.out.get() + ch.out_used, ch.out_capacity - ch.out_used,
                      out_block_size - ch.out_used};
}

void eshow_and_write_lines(int output, std::size_t length, const std::uint32_t* line_feeds,
                           std::size_t count)
{
    if (length == 0)
        return;
    channel& ch = *channel_at(output);
    echo_kept_lines(std::string_view(ch.out.get() + ch.out_used, length), line_feeds, count);
    ch.out_used += length;
    if (ch.out_used >= out_block_size)
        eflush_channel(output, ch, operation::write, false);
}

void esync_channel(int number)
{
    channel* ch = channel_at(number);
    if (ch == nullptr || !ch->open || !ch->writing || ch->kind != device::none)
        return;
    eflush_channel(number, *ch, operation::sync);
    if (::fsync(ch->fd) != 0 && errno != EINVAL && errno != EROFS) {
        const int e = errno;
        fatal(error_from_errno(e, operation::sync), operation::sync, number, e);
    }
}

void eclose_channel(int number)
{
    channel* ch = channel_at(number);
    if (ch == nullptr || !ch->open)
        return;
    if (ch->writing && ch->kind == device::none)
        eflush_channel(number, *ch, operation::close);
    set_closed(*ch);
    const int e = ch->kind == device::none && ::close(ch->fd) != 0 ? errno : 0;
    if (e != 0 && e != EINTR && ch->writing)
        fatal(error_from_errno(e, operation::close), operation::close, number, e);
    ch->reader = line_reader{};
    ch->out.reset();
    ch->out_used = 0;
    ch->out_capacity = 0;
}

void close_all_files()
{
    console_flush();  // the echo may be taken from the blocks
    for (int n = first_channel; n <= last_channel; ++n) {
        channel& ch = *channel_at(n);
        if (!ch.open)
            continue;
        set_closed(ch);
        if (ch.kind != device::none)
            continue;
        if (ch.writing && ch.out != nullptr)
            write_all(ch.fd, std::string_view(ch.out.get(), ch.out_used));  // what the host takes is kept
        ch.out_used = 0;
        close_quietly(ch.fd);
    }
}

std::size_t string_space_left()
{
    return string_memory_size - table::open_count() * channel_buffer_size;
}

bool open_in_run(const file_id& id)
{
    for (int n = first_channel; n <= last_channel; ++n)
        if (const channel& c = *channel_at(n); c.open && c.kind == device::none && c.id == id)
            return true;
    return false;
}

int descriptor_of(int number)
{
    const channel* ch = channel_at(number);
    return ch != nullptr && ch->open && ch->kind == device::none ? ch->fd : -1;
}

std::size_t read_again(int number, std::uint64_t at, char* buffer, std::size_t size)
{
    const int fd = descriptor_of(number);
    if (fd < 0)
        return 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(at));
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return 0;
    }
}

}  // namespace runtime
