#include "runtime/errors.hpp"

#include <gtest/gtest.h>

#include <array>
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
    std::array<const char*, 7> messages;
};

// The same message in every operation.
constexpr std::array<const char*, 7> every(const char* message)
{
    return {message, message, message, message, message, message, message};
}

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
    {EACCES, "EACCES", every(access)},
    {EPERM, "EPERM", every(access)},
    {EISDIR, "EISDIR", every(access)},
    {ELOOP, "ELOOP", every(access)},
    {ETXTBSY, "ETXTBSY", every(access)},
    {EBADF, "EBADF", every(access)},
    {ENOENT, "ENOENT", every("Path not found")},
    {ENOTDIR, "ENOTDIR", every("Path not found")},
    {ENAMETOOLONG, "ENAMETOOLONG", every("Bad file name")},
    {EROFS, "EROFS", every("Permission denied")},
    {EAGAIN, "EAGAIN", every("Permission denied")},
    {EMFILE, "EMFILE", every(too_many)},
    {ENFILE, "ENFILE", every(too_many)},
    {ENOMEM, "ENOMEM", every("Out of memory")},
    // An I/O error while reading is unreadable media.
    {EIO, "EIO", {device_io, device_io, "Disk-media error", device_io, device_io, device_io,
                  device_io}},
    {ENXIO, "ENXIO", every("Device unavailable")},
    {ENODEV, "ENODEV", every("Device unavailable")},
    {ETIMEDOUT, "ETIMEDOUT", every("Device timeout")},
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
