#include "runtime/open_files.hpp"

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/access.hpp"
#include "runtime/channel_table.hpp"
#include "runtime/channels.hpp"
#include "runtime/host_io.hpp"
#include "runtime/host_names.hpp"
#include "runtime/program.hpp"

namespace runtime {

using table::channel;
using table::channel_at;
using table::ereserve;
using table::set_open;

namespace {

// The host file behind a standard handle, when it is a regular file.
std::optional<file_id> regular_file_behind(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return id_of(st);
}

bool reading_console()
{
    for (int n = first_channel; n <= last_channel; ++n) {
        const channel* ch = channel_at(n);
        if (ch->open && !ch->writing && ch->kind == device::con)
            return true;
    }
    return false;
}

bool reading_file(const file_id& id)
{
    for (int n = first_channel; n <= last_channel; ++n) {
        const channel* ch = channel_at(n);
        if (ch->open && !ch->writing && ch->kind == device::none && ch->id == id)
            return true;
    }
    return false;
}

// What the look at an output name found, before the open.
struct output_look {
    bool present = false;        // the name is there (lstat)
    bool target = false;         // and leads to a file (stat)
    struct stat entry {};        // the name itself
    struct stat st {};           // the file it leads to
    bool shared_sticky = false;  // in a sticky directory that its group or others may write
    uid_t directory_owner = 0;
};

output_look look_at_output(const std::string& host)
{
    output_look look;
    look.present = ::lstat(host.c_str(), &look.entry) == 0;
    look.target = look.present && ::stat(host.c_str(), &look.st) == 0;
    struct stat d;
    if (::stat(directory_of(host).c_str(), &d) == 0) {
        look.shared_sticky = (d.st_mode & S_ISVTX) != 0 && (d.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        look.directory_owner = d.st_uid;
    }
    return look;
}

// In a sticky directory that others or its group may write, a name that
// the user must not write through: a symbolic link (never followed there),
// a FIFO or regular file that neither the user nor the directory's owner
// put there, and a regular file with more than one link (a hard link to
// another file, whoever made it): the host's protected_symlinks,
// protected_fifos, protected_regular and protected_hardlinks rules, kept
// whatever the host's own setting. st is the name itself at the look, or
// the file that the open returned.
bool planted_in_shared_directory(const output_look& look, const struct stat& st)
{
    if (!look.shared_sticky)
        return false;
    if (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1))
        return true;
    if (!S_ISFIFO(st.st_mode) && !S_ISREG(st.st_mode))
        return false;
    return st.st_uid != ::geteuid() && st.st_uid != look.directory_owner;
}

// The access rules for an existing output, applied to what the open
// returned: a file that another file took the name of since the look, a
// read-only file, a file planted in a shared directory.
bool refused_as_opened(const output_look& look, const struct stat& st)
{
    if (!S_ISREG(st.st_mode)) {
        // A FIFO, device or socket is written only where the look found it.
        return !look.target || id_of(st) != id_of(look.st);
    }
    // Where the look reached a file, the open must have reached that one.
    if (look.present && (!look.target || id_of(st) != id_of(look.st)))
        return true;
    return (st.st_mode & S_IWUSR) == 0 || planted_in_shared_directory(look, st);
}

// Opens the output for writing without waiting for a FIFO's reader or a
// device and without emptying it: a missing name is created exclusively
// with mode's bits; an existing one is opened as it is. A symbolic link is
// followed only where the look saw one, outside a shared sticky directory.
// A name that appears or goes between the look and the open is taken as it
// is then. Returns the descriptor, or -1 with errno.
int open_output(const std::string& host, const output_look& look, mode_t mode, bool& created)
{
    constexpr int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const bool follow = look.present && S_ISLNK(look.entry.st_mode) && !look.shared_sticky;
    int fd = -1;
    created = false;
    for (int attempt = 0; fd < 0 && attempt < 2; ++attempt) {
        if (!look.present || attempt > 0) {
            fd = ::open(host.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
            created = fd >= 0;
            if (fd >= 0 || errno != EEXIST)
                break;
        }
        fd = ::open(host.c_str(), flags | (follow ? 0 : O_NOFOLLOW));
        if (fd >= 0 || errno != ENOENT)
            break;
    }
    return fd;
}

// Ends the run with "File already open" when standard output is a regular
// file that the run reads or would write as output, or when CON is read
// from a regular file that output names.
void erefuse_standard_overlap(int number, const std::optional<file_id>& output)
{
    const std::optional<file_id> out = regular_file_behind(STDOUT_FILENO);
    if (out && (reading_file(*out) || output == out))
        fatal(error::file_already_open, operation::open_write, number);
    if (output && reading_console() && regular_file_behind(STDIN_FILENO) == output)
        fatal(error::file_already_open, operation::open_write, number);
}

// Judges the descriptor that the open of the output returned, before a
// byte is written or the file emptied: the refusals of the look once more,
// for the file that was opened. A regular file is locked, then emptied.
void eaccept_opened(int number, int fd, const output_look& look, bool created)
{
    const operation op = operation::open_write;
    struct stat st;
    int e = ::fstat(fd, &st) != 0 ? errno : 0;
    if (e == 0 && (open_in_run(id_of(st)) || is_file_of_standard_handles(id_of(st)))) {
        ::close(fd);
        fatal(error::file_already_open, op, number);
    }
    if (e == 0 && !created && refused_as_opened(look, st)) {
        ::close(fd);
        fatal(error::path_file_access_error, op, number);
    }
    // The file is locked before it is emptied.
    if (e == 0 && !created && S_ISREG(st.st_mode)) {
        if (const int sys = lock_now(fd); sys != 0) {
            ::close(fd);
            fatal(sys == EWOULDBLOCK ? error::permission_denied : error_from_errno(sys, op), op,
                  number, sys);
        }
    }
    // Writes wait as usual from here on (a FIFO's reader, a slow device).
    if (e == 0) {
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)
            e = errno;
    }
    // Only a file that holds something is truncated: on ext4 a truncation
    // to nothing makes the close wait for the new data to be written out,
    // which a new file does not need.
    if (e == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && ::ftruncate(fd, 0) != 0)
        e = errno;
    if (e != 0) {
        ::close(fd);
        fatal(error_from_errno(e, op), op, number, e);
    }
    set_open(*channel_at(number), true, device::none, fd, id_of(st));
}

}  // namespace

bool is_file_of_standard_handles(const file_id& id)
{
    if (regular_file_behind(STDOUT_FILENO) == id)
        return true;
    return reading_console() && regular_file_behind(STDIN_FILENO) == id;
}


creation_mode creation_mode_like(int number)
{
    const int fd = descriptor_of(number);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return {};
    mode_t bits = st.st_mode & 0777;
    if (has_access_list(fd))
        bits &= S_IRWXU;
    return {bits};
}

namespace {

// Opens a device on the channel: CON (standard input, or output when
// writing) or NUL; another device does not answer ("Device timeout").
// Nothing for a host file.
std::optional<status> eopen_device(int number, channel& ch, const host_file& f, bool writing)
{
    if (f.kind == device::none)
        return std::nullopt;
    if (f.kind == device::other)
        return status{error::device_timeout, 0};
    ereserve(number, ch, writing, f.kind);
    const int fd = f.kind == device::nul ? -1 : writing ? STDOUT_FILENO : STDIN_FILENO;
    set_open(ch, writing, f.kind, fd, {});
    return status{};
}

// The opened input as the host has it: the host's own reason where the
// look is refused, and a directory refused.
status look_at_opened_input(int fd, struct stat& st)
{
    if (::fstat(fd, &st) != 0)
        return {error_from_errno(errno, operation::open_read), errno};
    if (S_ISDIR(st.st_mode))
        return {error::path_file_access_error, EISDIR};
    return {};
}

}  // namespace

status eopen_for_reading(int number, const host_file& f)
{
    channel* ch = channel_at(number);
    if (ch == nullptr || ch->open)
        return {error::file_already_open, 0};
    if (f.err == error::out_of_memory)
        fatal(f.err, operation::open_read, number, ENOMEM);
    if (f.err != error::none)
        return {f.err, 0};
    if (const std::optional<status> device = eopen_device(number, *ch, f, false))
        return *device;
    ereserve(number, *ch, false, f.kind);
    const int fd = ::open(f.host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {error_from_errno(errno, operation::open_read), errno};
    struct stat st;
    if (const status looked = look_at_opened_input(fd, st); !looked.ok()) {
        ::close(fd);
        return looked;
    }
    remember(f);
    // The libraries that keep its access list and attributes, where it has
    // any, are loaded before any file is made from it.
    if (!load_access_libraries(fd)) {
        ::close(fd);
        fatal(error::out_of_memory, operation::open_read, number, ENOMEM);
    }
    set_open(*ch, false, device::none, fd, id_of(st));
    return {};
}

void eopen_for_writing(int number, std::string_view name, const creation_mode& mode)
{
    eopen_located_for_writing(number, locate(name), mode);
}

namespace {

// Every refusal of an output that needs no descriptor, before anything on
// disk changes: the same host file open on another channel (under any name
// or link), a file of the standard handles, a file planted in a shared
// directory, a read-only file.
void erefuse_at_look(int number, const output_look& look)
{
    const operation op = operation::open_write;
    if (look.target && open_in_run(id_of(look.st)))
        fatal(error::file_already_open, op, number);
    erefuse_standard_overlap(number, look.target ? std::optional<file_id>(id_of(look.st)) : std::nullopt);
    if (look.present && planted_in_shared_directory(look, look.entry))
        fatal(error::path_file_access_error, op, number);
    if (look.target && S_ISREG(look.st.st_mode) && (look.st.st_mode & S_IWUSR) == 0)
        fatal(error::path_file_access_error, op, number);
}

}  // namespace

void eopen_located_for_writing(int number, const host_file& f, const creation_mode& mode)
{
    const operation op = operation::open_write;
    channel* ch = channel_at(number);
    if (ch == nullptr || ch->open)
        fatal(error::file_already_open, op, number);
    if (f.err != error::none)
        fatal(f.err, op, number);
    if (const std::optional<status> device = eopen_device(number, *ch, f, true)) {
        if (!device->ok())
            fatal(device->err, op, number);
        return;
    }
    const output_look look = look_at_output(f.host);
    erefuse_at_look(number, look);
    ereserve(number, *ch, true, device::none);
    remember(f);  // takes memory: before anything on disk changes

    // A new file gets the input's permission bits less the umask; an
    // existing one keeps its own.
    bool created = false;
    const int fd = open_output(f.host, look, mode.bits, created);
    if (fd < 0) {
        const int e = errno;
        // A link not followed, a FIFO without a reader or a device without
        // its hardware: nothing this run may write to.
        if (e == ELOOP || e == ENXIO)
            fatal(error::path_file_access_error, op, number);
        fatal(error_from_errno(e, op), op, number, e);
    }
    eaccept_opened(number, fd, look, created);
}

void eprepare_output(int number)
{
    channel* ch = channel_at(number);
    if (ch == nullptr || ch->open)
        fatal(error::file_already_open, operation::open_write, number);
    ereserve(number, *ch, true, device::none);
}

void eattach_output(int number, int fd, const file_id& id)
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
