/*
 * Turns a failed host call's errno into a DOS-style runtime error, and a runtime error into its
 * message text. Codes whose meaning depends on the operation are settled first, then a table gives
 * those that mean the same everywhere, and a default chosen by operation takes the rest. Neither
 * function keeps state or allocates, so both still work once memory has run out.
 */
#include "runtime/errors.hpp"

#include <cerrno>

namespace runtime {

const char* message_of(error e)
{
    switch (e) {
    case error::none: return "";
    case error::illegal_function_call: return "Illegal function call";
    case error::out_of_memory: return "Out of memory";
    case error::out_of_string_space: return "Out of string space";
    case error::device_timeout: return "Device timeout";
    case error::device_fault: return "Device fault";
    case error::out_of_paper: return "Out of paper";
    case error::file_already_open: return "File already open";
    case error::device_io_error: return "Device I/O error";
    case error::disk_full: return "Disk full";
    case error::bad_file_name: return "Bad file name";
    case error::too_many_files: return "Too many files";
    case error::device_unavailable: return "Device unavailable";
    case error::permission_denied: return "Permission denied";
    case error::disk_not_ready: return "Disk not ready";
    case error::disk_media_error: return "Disk-media error";
    case error::path_file_access_error: return "Path/File access error";
    case error::path_not_found: return "Path not found";
    }
    // Reached only by a value outside the cases above; the caller still gets a valid string, not
    // null.
    return "";
}

namespace {

// What an errno means whatever the operation.
struct errno_meaning {
    int errnum;
    error meaning;
};

// Each errno has one row, so row order does not matter. A row for a code that the switch in
// error_from_errno handles would never be reached.
constexpr errno_meaning meanings[] = {
    {EACCES, error::path_file_access_error}, {EPERM, error::path_file_access_error},
    {EISDIR, error::path_file_access_error}, {ELOOP, error::path_file_access_error},
    {ETXTBSY, error::path_file_access_error}, {EBADF, error::path_file_access_error},
    {ENOENT, error::path_not_found},          {ENOTDIR, error::path_not_found},
    {ENAMETOOLONG, error::bad_file_name},     {EROFS, error::permission_denied},
    {EAGAIN, error::permission_denied},       {EEXIST, error::permission_denied},
    {EMFILE, error::too_many_files},          {ENFILE, error::too_many_files},
    {ENOMEM, error::out_of_memory},           {ENXIO, error::device_unavailable},
    {ENODEV, error::device_unavailable},      {ETIMEDOUT, error::device_timeout},
};

}  // namespace

// Never gives error::none: even errnum 0 falls through to a default, so call it only after a
// failure.
error error_from_errno(int errnum, operation op)
{
    // Close and sync count as writing because the host may report a delayed write's failure only
    // there: ENOSPC from a sync gives disk_full.
    const bool writing = op == operation::write || op == operation::close ||
                         op == operation::sync;
    const bool reading = op == operation::read;
    switch (errnum) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        // A read has no disk space to run out of: a device failure.
        if (reading)
            return error::device_io_error;
        return writing ? error::disk_full : error::too_many_files;
    case EIO:
        return reading ? error::disk_media_error : error::device_io_error;
    default:
        break;
    }
    for (const errno_meaning& m : meanings)
        if (m.errnum == errnum)
            return m.meaning;
    // EINVAL, for example, is in neither the switch nor the table: a read gives device_io_error, a
    // write path_file_access_error, other operations too_many_files.
    if (reading)
        return error::device_io_error;
    return writing ? error::path_file_access_error : error::too_many_files;
}

}  // namespace runtime
