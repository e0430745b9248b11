// The table of open channels and the memory they keep, shared by the code
// that opens files (open_files.cpp), the code that moves their bytes
// (channels.cpp) and the look at the input's end (input_end.cpp). Nothing
// else includes it. The table stays at file scope: the fatal report, which
// may come from any call and takes no memory, closes every file in it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "runtime/file_id.hpp"
#include "runtime/line_reader.hpp"
#include "runtime/names.hpp"
#include "runtime/page_block.hpp"

namespace runtime::table {

// Host blocks for reading; a line never needs more than one.
constexpr std::size_t block_size = 128 * 1024;

// Output is written to the host in blocks of this size: the host takes
// fewer, larger writes into a file for less (about a tenth less system time
// than blocks of 128 KiB), and the peak resident memory stays under 4 MB.
constexpr std::size_t out_block_size = 512 * 1024;

// A full block is written up to its last multiple of this many bytes, and
// the rest is kept for the next (see eflush_channel).
constexpr std::size_t out_write_unit = 64 * 1024;
static_assert(out_block_size % out_write_unit == 0);

struct channel {
    bool open = false;
    bool writing = false;
    device kind = device::none;  // none: a host file
    int fd = -1;
    file_id id;
    line_reader reader;
    // The collected output of a host file, written in blocks. Its lines are
    // converted in place here, and the console echo is taken from here too.
    page_block out;
    std::size_t out_used = 0;
    std::size_t out_capacity = 0;
};

// The channel of that number, or nullptr outside 1 to 255.
channel* channel_at(int number);

// Takes the memory a channel needs before its file is created or emptied,
// so that no file changes when memory is refused. Ends the run with "Out of
// memory" when the host refuses it.
void ereserve(int number, channel& ch, bool writing, device kind);

// Marks the channel open on fd (a host file, or a device with fd -1 or a
// standard handle); its memory was reserved first.
void set_open(channel& ch, bool writing, device kind, int fd, const file_id& id);

// Marks the channel closed; its descriptor is the caller's to close.
void set_closed(channel& ch);

// How many channels are open, for the string memory.
std::size_t open_count();

// Room for a line of size bytes to a device, or to a channel that is not
// open for writing, kept for the run; throws std::bad_alloc where the host
// refuses the memory. spare_room is that room as last taken.
char* spare_room_of(std::size_t size);
char* spare_room();

}  // namespace runtime::table
