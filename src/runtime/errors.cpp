#include "runtime/errors.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/console.hpp"
#include "runtime/files.hpp"

namespace runtime {
namespace {

std::string module_name = "        ";

}  // namespace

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
    return "";
}

error error_from_errno(int errnum, operation op)
{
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
        if (op == operation::read)
            return error::device_io_error;
        if (writing)
            return error::path_file_access_error;
        return error::too_many_files;
    }
}

void set_module_name(std::string_view name)
{
    module_name.assign(name.substr(0, 8));
    module_name.resize(8, ' ');
}

void fatal(error e, operation op, int channel)
{
    char location[16];
    std::snprintf(location, sizeof location, "%04X:%04X",
                  static_cast<unsigned>(op) & 0xFFFF, static_cast<unsigned>(channel) & 0xFFFF);
    std::string report = "\r\n";
    report += message_of(e);
    report += " in line No line number in module ";
    report += module_name;
    report += " at address ";
    report += location;
    report += "\r\n";
    console_write_report(report);
    close_all_files();
    if (console_is_terminal() && keyboard_is_terminal()) {
        console_write_report("\r\nHit any key to return to system");
        wait_for_key();
        console_write_report("\r\n");
    }
    end_program(1);
}

void end_program(int status)
{
    close_all_files();
    console_flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace runtime
