// Moving the bytes of the files open on numbered channels: read a line or a
// block, write a line or a block, sync, close. The opening is open_files.hpp.
//
// Naming, for the whole run-time layer: a function that may end the run
// (the fatal report, or the end of the program) has a name that starts with
// "e"; so does a callable handed down to code that calls it. Every other
// function returns its failure to its caller. The functions whose one job is
// to end the run say so in their names (fatal, end_program).
// A refused allocation is the exception: it may end the run wherever it
// happens, with the report "Out of memory" (start_program sees to that),
// which is why every file's memory is taken before the file is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/errors.hpp"
#include "runtime/file_id.hpp"

namespace runtime {

constexpr int first_channel = 1;
constexpr int last_channel = 255;

// The string memory shared by every string of a run. Each open channel keeps
// a 512-byte buffer in it, as on DOS; the host's own blocks are larger and
// live outside it.
constexpr std::size_t string_memory_size = 60000;
constexpr std::size_t channel_buffer_size = 512;

// Tests for the end of the channel and, when it is not reached, reads the
// next line: false at the end. The view stays valid until the next read on
// the channel, and line_slack (line_reader.hpp) readable bytes follow it.
bool eread_line(int channel, std::string_view& line);

void ewrite_line(int channel, std::string_view line);

// Room for a line of at most size bytes, to be filled by the caller and then
// handed to eshow_and_write_line. For a host file it lies in the channel's
// block (written out first when it lacks the room), so that the line is
// written there once; otherwise it is a spare buffer.
char* eroom_for_line(int channel, std::size_t size);

// Shows the line of length bytes that the caller put in the room on the
// console (print_line) and writes it to the channel (ewrite_line). breaks
// tells whether it holds a carriage return or a line feed; only then does
// the console echo need a copy of its own, else it is taken from the block.
void eshow_and_write_line(int channel, std::size_t length, bool breaks);

// Writes out the channel's buffer and makes its data durable.
void esync_channel(int channel);

void eclose_channel(int channel);

// Closes every open channel, writing out what it can; never reports.
void close_all_files();

// String memory left for the line being converted.
std::size_t string_space_left();

// True when a channel of this run has that host file open.
bool open_in_run(const file_id& id);

// The host descriptor of an open host file, -1 for a device or a channel
// that is not open.
int descriptor_of(int channel);

// Reads the host file open on the channel again from offset at, leaving the
// channel's own place alone (for a report about a line already read): the
// bytes read, 0 at the end, on a failure or for a device.
std::size_t read_again(int channel, std::uint64_t at, char* buffer, std::size_t size);

// ------------------------------------------------------------ whole blocks
//
// The lines of the input's block converted at once into the output's block,
// for the driver's loop. Where a line must be read on its own, the driver
// reads it with eread_line and writes it as before.

// True when the lines of input can go to output a block at a time: output
// is a host file and standard output, if it echoes, is not the screen (the
// echo of the converted lines is then their bytes). From then on the input's
// lines are not split ahead.
bool start_whole_blocks(int input, int output);

// The unread bytes of the input's block from the start of a line on, or
// empty (see reader_unread); line_slack readable bytes follow them.
std::string_view unread_in_block(int input);

// Takes that many bytes of whole lines from unread_in_block.
void take_from_block(int input, std::size_t bytes);

// The room in the output's block: where the lines go, how many bytes fit,
// and how many make the block full (the block is then written out, as when
// its lines come one at a time).
struct block_room {
    char* at = nullptr;
    std::size_t size = 0;
    std::size_t until_full = 0;
};
block_room room_in_block(int output);

// Shows the lines of length bytes that the caller put in the room on the
// console and keeps them in the block; a full block is written out. The
// count at line_feeds are the offsets, in order, of the line feeds inside
// the lines, which the echo shows as line ends (see echo_kept_lines).
void eshow_and_write_lines(int output, std::size_t length, const std::uint32_t* line_feeds,
                           std::size_t count);

}  // namespace runtime
