// Sequential text files on numbered channels, deleting and renaming, and the
// in-place replacement that keeps the former text as a backup.
//
// Functions that return a status leave the failure to the caller; the others
// end the run with the fatal report when the host refuses them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/errors.hpp"

namespace runtime {

constexpr int first_channel = 1;
constexpr int last_channel = 255;

// The string memory shared by every string of a run. Each open channel keeps
// a 512-byte buffer in it, as on the original system; the host's own blocks
// are larger and live outside it.
constexpr std::size_t string_memory_size = 60000;
constexpr std::size_t channel_buffer_size = 512;

struct status {
    error err = error::none;
    int sys = 0;  // the host's errno, 0 when the refusal is our own
    bool ok() const { return err == error::none; }
};

// How a file open for writing is reached: a temporary file is never opened
// through a symbolic link standing where it goes.
enum class write_kind { normal, temporary };

status open_for_reading(int channel, std::string_view name);
void open_for_writing(int channel, std::string_view name, write_kind kind);

// Tests for the end of the channel and, when it is not reached, reads the
// next line: false at the end. The view stays valid until the next read on
// the channel, and line_slack (line_reader.hpp) readable bytes follow it.
bool read_next_line(int channel, std::string_view& line);

void write_line(int channel, std::string_view line);

// Writes out the channel's buffer and makes its data durable.
void sync_channel(int channel);

// Gives the file open on channel `to` the permission bits of the regular
// file open on channel `from`.
void copy_permissions(int from, int to);

void close_channel(int channel);

// Closes every open channel, writing out what it can; never reports.
void close_all_files();

// String memory left for the line being converted.
std::size_t string_space_left();

status delete_file(std::string_view name);

// True when both names lead to the same existing directory entry.
bool same_file(std::string_view a, std::string_view b);

// The host path a name leads to, for messages; the name itself when it is
// refused.
std::string host_path_of(std::string_view name);

struct replace_result {
    enum step { done, backup_failed, replace_failed } failed = done;
    int sys = 0;                   // errno of the failed step
    bool backup_made = false;      // the backup name holds the former text
    bool original_missing = false; // only where the host has no hard links
};

// Keeps the file `original` under the name `backup` and puts `replacement`
// in its place, so that original's name always holds either text: the
// backup is a second link to the original (it fails when the backup name is
// taken), then the replacement is renamed over the original in one step and
// the directory is synced.
replace_result replace_keeping_backup(std::string_view original, std::string_view replacement,
                                      std::string_view backup);

}  // namespace runtime
