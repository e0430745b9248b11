// The run-time errors, their messages, and the mapping from a host errno.
// This file depends on nothing else of the program.
#pragma once

namespace runtime {

// The run-time errors this program can report.
enum class error {
    none,
    illegal_function_call,
    out_of_memory,
    out_of_string_space,
    device_timeout,
    device_fault,
    out_of_paper,
    file_already_open,
    device_io_error,
    disk_full,
    bad_file_name,
    too_many_files,
    device_unavailable,
    permission_denied,
    disk_not_ready,
    disk_media_error,
    path_file_access_error,
    path_not_found,
};

// The operation shown as the first half of the fatal report's location; the
// second half is the channel (0 when there is none).
enum class operation : unsigned {
    open_read = 1,
    write = 2,
    read = 3,
    close = 4,
    open_write = 5,
    string_space = 6,
    sync = 7,
    memory = 8,  // an allocation refused outside the opening of a file
};

const char* message_of(error e);

// The run-time error for a failed host call, by what errno means. The
// operation decides between near meanings (EIO while reading is unreadable
// media, elsewhere a device I/O error; ENOSPC while writing is a full disk).
error error_from_errno(int errnum, operation op);

}  // namespace runtime
