// Opening the files of a run on their channels: where each name leads, which
// host file it is, and the refusals that keep the run from touching a file
// it must not (the input as the output, a file that another run holds).

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/channel_table.hpp"
#include "runtime/channels.hpp"
#include "runtime/host_io.hpp"
#include "runtime/host_names.hpp"
#include "runtime/program.hpp"

namespace runtime {

using table::channel;
using table::channel_at;
using table::ereserve;
using table::id_of;
using table::set_open;

status open_for_reading(int number, std::string_view name)
{
    channel* ch = channel_at(number);
    if (ch == nullptr || ch->open)
        return {error::file_already_open, 0};
    const host_file f = locate(name);
    if (f.err != error::none)
        return {f.err, 0};
    ereserve(number, *ch, false, f.kind);
    switch (f.kind) {
    case device::con: set_open(*ch, false, device::con, STDIN_FILENO, {}); return {};
    case device::nul: set_open(*ch, false, device::nul, -1, {}); return {};
    case device::other: return {error::device_timeout, 0};
    case device::none: break;
    }
    const int fd = ::open(f.host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {error_from_errno(errno, operation::open_read), errno};
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return {error::path_file_access_error, EISDIR};
    }
    remember(f);
    set_open(*ch, false, device::none, fd, id_of(st));
    return {};
}

void eopen_for_writing(int number, std::string_view name)
{
    const operation op = operation::open_write;
    channel* ch = channel_at(number);
    if (ch == nullptr || ch->open)
        fatal(error::file_already_open, op, number);
    const host_file f = locate(name);
    if (f.err != error::none)
        fatal(f.err, op, number);
    ereserve(number, *ch, true, f.kind);
    switch (f.kind) {
    case device::con: set_open(*ch, true, device::con, STDOUT_FILENO, {}); return;
    case device::nul: set_open(*ch, true, device::nul, -1, {}); return;
    case device::other: fatal(error::device_timeout, op, number);
    case device::none: break;
    }
    // The same host file open on another channel (under any name or link)
    // is refused before anything on disk changes.
    struct stat st;
    if (::stat(f.host.c_str(), &st) == 0 && open_in_run(id_of(st)))
        fatal(error::file_already_open, op, number);
    const int fd = ::open(f.host.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        fatal(error_from_errno(errno, op), op, number);
    int e = ::fstat(fd, &st) != 0 ? errno : 0;
    if (e == 0 && open_in_run(id_of(st))) {
        ::close(fd);
        fatal(error::file_already_open, op, number);
    }
    // Only a file that holds something is truncated: on ext4 a truncation
    // to nothing makes the close wait for the new data to be written out,
    // which a new file does not need.
    if (e == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && ::ftruncate(fd, 0) != 0)
        e = errno;
    if (e != 0) {
        ::close(fd);
        fatal(error_from_errno(e, op), op, number);
    }
    remember(f);
    set_open(*ch, true, device::none, fd, id_of(st));
}

void attach_output(int number, int fd, const file_id& id)
{
    channel* ch = channel_at(number);
    if (ch == nullptr || ch->open) {
        close_quietly(fd);
        fatal(error::file_already_open, operation::open_write, number);
    }
    ereserve(number, *ch, true, device::none);
    set_open(*ch, true, device::none, fd, id);
}

}  // namespace runtime
