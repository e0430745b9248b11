// Sequential text files on numbered channels: open, read a line, write a
// line, sync, close.
//
// Naming, for the whole run-time layer: a function that may end the run
// (the fatal report, or the end of the program) has a name that starts with
// "e"; so does a callable handed down to code that calls it. Every other
// function returns its failure to its caller. The functions whose one job is
// to end the run say so in their names (fatal, end_program, report_and_end).
// A refused allocation is the exception: it may end the run wherever it
// happens, with the report "Out of memory" (start_program sees to that),
// which is why every file's memory is taken before the file is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "runtime/errors.hpp"
#include "runtime/file_id.hpp"
#include "runtime/host_names.hpp"

namespace runtime {

constexpr int first_channel = 1;
constexpr int last_channel = 255;

// The string memory shared by every string of a run. Each open channel keeps
// a 512-byte buffer in it, as on DOS; the host's own blocks are larger and
// live outside it.
constexpr std::size_t string_memory_size = 60000;
constexpr std::size_t channel_buffer_size = 512;

struct status {
    error err = error::none;
    int sys = 0;  // the host's errno, 0 when the refusal is our own
    bool ok() const { return err == error::none; }
};

// The permission bits of a file the run creates, before the umask.
struct creation_mode {
    mode_t bits = 0666;
};

// For a new file made from the file open on channel: its permission bits,
// with no group or other bits where it has an access control list (its
// group bits are then the list's mask); 0666 for a device.
creation_mode creation_mode_like(int channel);

// Opens the host file or device f for reading; a refusal is returned
// (the input " not found"), except that memory refused ends the run.
status eopen_for_reading(int channel, const host_file& f);

// Opens the output: a missing file is created with mode's bits less the
// umask, an existing one emptied once the run holds its lock. Refused before
// anything changes: a file open in the run or behind a standard handle
// ("File already open"), a read-only file or one planted in a shared sticky
// directory by another user ("Path/File access error"), a file that another
// run or program holds locked ("Permission denied").
void eopen_for_writing(int channel, std::string_view name, const creation_mode& mode = {});
void eopen_located_for_writing(int channel, const host_file& f, const creation_mode& mode = {});

// Standard input and output are files of the run: true when id is the
// regular file behind standard output, or behind standard input while CON
// is read.
bool is_file_of_standard_handles(const file_id& id);

// Takes the memory of an output channel before its file is created.
void eprepare_output(int channel);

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

// What the end of the input on a channel shows, for the warnings of a run
// that succeeds; all false for a terminal, NUL or a channel not open for
// reading.
struct input_end {
    bool console = false;         // the input is CON
    bool unix_line_ends = false;  // the text held line feeds and not one carriage return
    // A Ctrl-Z ended the text, and a byte other than a carriage return,
    // line feed, NUL or Ctrl-Z follows it (within 64 KiB).
    bool text_after_ctrl_z = false;
    std::uint64_t ctrl_z_at = 0;    // its offset from the start of the input
    bool counted = false;           // a regular file: bytes_after is known
    std::uint64_t bytes_after = 0;  // the bytes after the Ctrl-Z
};

// Looks at the end of the input once its last line is read: only what was
// read, and from a regular file opened by name up to 64 KiB after a Ctrl-Z
// again (pread). Standard input is never read further.
input_end look_at_input_end(int channel);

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

// Puts a host file that the caller opened for writing on the channel, which
// then owns the descriptor.
void eattach_output(int channel, int fd, const file_id& id);

}  // namespace runtime
