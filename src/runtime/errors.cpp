/*
 * Turns a failed host call into one of the run-time errors and supplies the text shown for it.
 * error_from_errno picks the error from an errno value and the operation that failed, and
 * message_of gives the wording of the result. Both work from their arguments alone: they share no
 * state, do not read the global errno, and can be called in any order.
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
    // Reached only by a value outside the enumeration. The switch has no default label, so a
    // compiler that warns about unhandled enumerators can point out a new error that has no text.
    return "";
}

error error_from_errno(int errnum, operation op)
{
    // A sync forces out data written earlier, so it counts as writing: ENOSPC from fsync gives
    // disk_full. open_write does not count, and there ENOSPC gives too_many_files.
    const bool writing = op == operation::write || op == operation::close ||
                         op == operation::sync;
    switch (errnum) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        // A read has no disk space to run out of: a device failure.
        if (op == operation::read)
            return error::device_io_error;
        return writing ? error::disk_full : error::too_many_files;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:
    case ETXTBSY:
    case EBADF:
        return error::path_file_access_error;
    case ENOENT:
    case ENOTDIR:
        return error::path_not_found;
    case ENAMETOOLONG:
        return error::bad_file_name;
    case EROFS:
    case EAGAIN:
    case EEXIST:
        return error::permission_denied;
    case EMFILE:
    case ENFILE:
        return error::too_many_files;
    case ENOMEM:
        return error::out_of_memory;
    case EIO:
        return op == operation::read ? error::disk_media_error : error::device_io_error;
    case ENXIO:
    case ENODEV:
        return error::device_unavailable;
    case ETIMEDOUT:
        return error::device_timeout;
    default:
        // For an errno not listed above the operation alone decides: EINVAL gives device_io_error
        // for a read, path_file_access_error for a write, close or sync, and too_many_files for an
        // opening.
        if (op == operation::read)
            return error::device_io_error;
        if (writing)
            return error::path_file_access_error;
        return error::too_many_files;
    }
}

}  // namespace runtime
