// Run-time errors, the fatal error report and the end of the program.
#pragma once

#include <string_view>

namespace runtime {

// The run-time errors this program can report, by their numbers.
enum class error : int {
    none = 0,
    illegal_function_call = 5,
    out_of_memory = 7,
    out_of_string_space = 14,
    device_timeout = 24,
    device_fault = 25,
    out_of_paper = 27,
    file_already_open = 55,
    device_io_error = 57,
    disk_full = 61,
    bad_file_name = 64,
    too_many_files = 67,
    device_unavailable = 68,
    permission_denied = 70,
    disk_not_ready = 71,
    disk_media_error = 72,
    path_file_access_error = 75,
    path_not_found = 76,
};

// The operation shown as the first half of the report's location; the
// second half is the channel (0 when there is none).
enum class operation : unsigned {
    open_read = 1,
    write = 2,
    read = 3,
    close = 4,
    open_write = 5,
    string_space = 6,
    sync = 7,
};

const char* message_of(error e);

// The run-time error for a failed host call, by what errno means. The
// operation decides between near meanings (EIO while reading is unreadable
// media, elsewhere a device I/O error; ENOSPC while writing is a full disk).
error error_from_errno(int errnum, operation op);

// Sets the eight-character module name shown in the report.
void set_module_name(std::string_view name);

// The fatal report: the message and location on standard output, every open
// file closed with its data written, the key wait when both standard input
// and output are terminals, then exit status 1.
[[noreturn]] void fatal(error e, operation op, int channel);

// Ends the program: closes every open file, flushes the console and exits.
[[noreturn]] void end_program(int status);

}  // namespace runtime
