#include "runtime/errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

using runtime::error;
using runtime::operation;

// The operations in the order of the columns below.
constexpr operation operations[] = {
    operation::open_read, operation::write,        operation::read, operation::close,
    operation::open_write, operation::string_space, operation::sync,
};
constexpr const char* operation_names[] = {
    "open_read", "write", "read", "close", "open_write", "string_space", "sync",
};

struct errno_row {
    int errnum;
    const char* name;
    // By operation: open_read, write, read, close, open_write, string_space, sync.
    const char* messages[7];
};

const char* const access = "Path/File access error";
const char* const device_io = "Device I/O error";
const char* const full = "Disk full";
const char* const too_many = "Too many files";

// The message of the run-time error that each errno gives in each operation.
const errno_row errno_rows[] = {
    // No space: a full disk where data is written, a full directory at an
    // open, a device failure at a read.
    {ENOSPC, "ENOSPC", {too_many, full, device_io, full, too_many, too_many, full}},
    {EDQUOT, "EDQUOT", {too_many, full, device_io, full, too_many, too_many, full}},
    {EFBIG, "EFBIG", {too_many, full, device_io, full, too_many, too_many, full}},
    {EACCES, "EACCES", {access, access, access, access, access, access, access}},
    {EPERM, "EPERM", {access, access, access, access, access, access, access}},
    {EISDIR, "EISDIR", {access, access, access, access, access, access, access}},
    {ELOOP, "ELOOP", {access, access, access, access, access, access, access}},
    {ETXTBSY, "ETXTBSY", {access, access, access, access, access, access, access}},
    {EBADF, "EBADF", {access, access, access, access, access, access, access}},
    {ENOENT, "ENOENT", {"Path not found", "Path not found", "Path not found", "Path not found",
                        "Path not found", "Path not found", "Path not found"}},
    {ENOTDIR, "ENOTDIR", {"Path not found", "Path not found", "Path not found", "Path not found",
                          "Path not found", "Path not found", "Path not found"}},
    {ENAMETOOLONG, "ENAMETOOLONG", {"Bad file name", "Bad file name", "Bad file name",
                                    "Bad file name", "Bad file name", "Bad file name",
                                    "Bad file name"}},
    {EROFS, "EROFS", {"Permission denied", "Permission denied", "Permission denied",
                      "Permission denied", "Permission denied", "Permission denied",
                      "Permission denied"}},
    {EAGAIN, "EAGAIN", {"Permission denied", "Permission denied", "Permission denied",
                        "Permission denied", "Permission denied", "Permission denied",
                        "Permission denied"}},
    {EMFILE, "EMFILE", {too_many, too_many, too_many, too_many, too_many, too_many, too_many}},
    {ENFILE, "ENFILE", {too_many, too_many, too_many, too_many, too_many, too_many, too_many}},
    {ENOMEM, "ENOMEM", {"Out of memory", "Out of memory", "Out of memory", "Out of memory",
                        "Out of memory", "Out of memory", "Out of memory"}},
    // An I/O error while reading is unreadable media.
    {EIO, "EIO", {device_io, device_io, "Disk-media error", device_io, device_io, device_io,
                  device_io}},
    {ENXIO, "ENXIO", {"Device unavailable", "Device unavailable", "Device unavailable",
                      "Device unavailable", "Device unavailable", "Device unavailable",
                      "Device unavailable"}},
    {ENODEV, "ENODEV", {"Device unavailable", "Device unavailable", "Device unavailable",
                        "Device unavailable", "Device unavailable", "Device unavailable",
                        "Device unavailable"}},
    {ETIMEDOUT, "ETIMEDOUT", {"Device timeout", "Device timeout", "Device timeout",
                              "Device timeout", "Device timeout", "Device timeout",
                              "Device timeout"}},
    // Any other errno: a device failure at a read, an access error where
    // data is written, too many files elsewhere.
    {EINVAL, "EINVAL", {too_many, access, device_io, access, too_many, too_many, access}},
    {EXDEV, "EXDEV", {too_many, access, device_io, access, too_many, too_many, access}},
};

TEST(Errors, ErrnoByOperation)
{
    for (const errno_row& row : errno_rows) {
        for (std::size_t i = 0; i < std::size(operations); ++i) {
            EXPECT_STREQ(runtime::message_of(runtime::error_from_errno(row.errnum, operations[i])),
                         row.messages[i])
                << row.name << " in " << operation_names[i];
        }
    }
}

}  // namespace
