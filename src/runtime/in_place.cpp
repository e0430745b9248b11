#include "runtime/in_place.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/access.hpp"
#include "runtime/channels.hpp"
#include "runtime/open_files.hpp"
#include "runtime/host_config.hpp"
#include "runtime/host_io.hpp"
#include "runtime/program.hpp"
#include "text/strings.hpp"

namespace runtime {

namespace {

constexpr operation open_op = operation::open_write;

// Takes the exclusive lock on the input file, through a descriptor of its
// own that lasts until the run ends. A run that holds it already is a
// sharing violation. A file system without locks leaves the run unlocked.
// The name must still lead to the file the run opened: one that another
// program replaced or removed since is not the file read, and the line on
// standard error says so.
void elock_input(in_place_run& run, const std::string& host, const struct stat& input,
                 int channel)
{
    run.input_lock = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (run.input_lock < 0 && errno == ENOENT) {
        set_channel_label(channel, host);
        fatal(error::path_not_found, open_op, channel, ENOENT,
              "it was removed after the run opened it, so nothing was changed");
    }
    struct stat st;
    if (const int e = run.input_lock < 0 ? errno : ::fstat(run.input_lock, &st) != 0 ? errno : 0; e != 0)
        fatal(error_from_errno(e, open_op), open_op, channel, e);
    // The refusals here are about the input, and the line on standard
    // error names it.
    if (id_of(st) != id_of(input)) {
        set_channel_label(channel, host);
        fatal(error::permission_denied, open_op, channel, 0,
              "another file took its name after the run opened it (another program saved or "
              "replaced it), so nothing was changed");
    }
    if (const int e = lock_now(run.input_lock); e == EWOULDBLOCK) {
        set_channel_label(channel, host);
        fatal(error::permission_denied, open_op, channel, e);
    } else if (e != 0) {
        fatal(error_from_errno(e, open_op), open_op, channel, e);
    }
}

// A NAME.$$$ where the temporary file goes. One that another run holds
// locked is live and left alone ("Permission denied"); a stale one of any
// kind is removed and never read. Only a regular file is opened, read-only
// and without following a link or waiting, to take its lock: holding it
// while the name is removed keeps two runs from removing each other's
// files. One that cannot be opened for that counts as live. Returns false
// where the name changed between the look and the open, to look again.
bool eremove_stale_temporary(const std::string& host, int channel)
{
    struct stat st;
    if (const int e = ::lstat(host.c_str(), &st) != 0 ? errno : 0; e == ENOENT)
        return true;
    else if (e != 0)
        fatal(error_from_errno(e, open_op), open_op, channel, e);
    int probe = -1;
    if (S_ISREG(st.st_mode)) {
        probe = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0 && (errno == ENOENT || errno == ELOOP))
            return false;  // gone, or another kind of file, since the look
        // Live either way; the line gives the host's reason where it is not
        // the permission to open it.
        if (const int e = probe < 0 ? errno : 0; e != 0 && e != EACCES && e != EPERM)
            fatal(error::permission_denied, open_op, channel, e);
        if (probe < 0) {
            const std::string name = text::shell_quoted(host);
            fatal(error::permission_denied, open_op, channel, 0,
                  name + " cannot be opened to test its lock, so another run may still be using "
                         "it; if none is, remove it: rm -f " + name);
        }
        struct stat now;
        if (::fstat(probe, &now) != 0 || id_of(now) != id_of(st)) {
            ::close(probe);
            return false;
        }
        if (const int e = lock_now(probe); e != 0) {
            ::close(probe);
            fatal(error::permission_denied, open_op, channel, e);  // held, or cannot tell
        }
    }
    const int e = ::unlink(host.c_str()) == 0 ? 0 : errno;
    if (probe >= 0)
        ::close(probe);
    if (e != 0 && e != ENOENT)
        fatal(error_from_errno(e, open_op), open_op, channel, e);
    return true;
}

// Gives a new file of the run the input's owner and group where the host
// allows, its access control list and extended attributes, then its
// permission bits: set-user-ID and set-group-ID only when owner and group
// were kept, and no group or other bits where the group or the access list
// could not be kept, so that no one gains access the input did not give.
// Returns 0 or the errno of the refusal.
int keep_owner_and_access(int from_fd, int fd, const struct stat& input)
{
    if (::fchown(fd, input.st_uid, input.st_gid) != 0) {
        // The group alone may still be given; what was kept is read back.
        const int group_only = ::fchown(fd, static_cast<uid_t>(-1), input.st_gid);
        (void)group_only;
    }
    struct stat now;
    if (::fstat(fd, &now) != 0)
        return errno;
    mode_t mode = input.st_mode & 07777;
    if (now.st_uid != input.st_uid || now.st_gid != input.st_gid)
        mode &= static_cast<mode_t>(~(S_ISUID | S_ISGID));
    const bool group_kept = now.st_gid == input.st_gid;
    const bool access_kept = copy_access_control(from_fd, fd);
    if (!group_kept || !access_kept)
        mode &= static_cast<mode_t>(~(S_ISGID | S_IRWXG | S_IRWXO));
    return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

}  // namespace

// The backup as a copy, for a host where the file read can get neither a
// second name nor an exchange: a new file at the backup name that receives
// the bytes of the file read (from its descriptor, never reopened by name),
// its owner, access and mode, and is synced. Returns 0 or the errno; a
// partial copy is removed.
int copy_to_backup(int from, const std::string& backup, const struct stat& original,
                             file_id& made)
{
    const int to = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (to < 0)
        return errno;
    struct stat st;
    int e = ::fstat(to, &st) == 0 ? 0 : errno;
    made = id_of(st);
    // A list inherited from the directory's default goes before a byte
    // of the former text is in the file.
    drop_inherited_access_list(to);
    static char block[64 * 1024];  // off the stack
    for (off_t at = 0; e == 0;) {
        const ssize_t n = ::pread(from, block, sizeof block, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            e = n < 0 ? errno : 0;
            break;
        }
        e = write_all(to, std::string_view(block, static_cast<std::size_t>(n)));
        at += n;
    }
    if (e == 0)
        e = keep_owner_and_access(from, to, original);
    if (e == 0 && ::fsync(to) != 0 && errno != EINVAL && errno != EROFS)
        e = errno;
    if (::close(to) != 0 && e == 0 && errno != EINTR)
        e = errno;
    if (e != 0)
        ::unlink(backup.c_str());
    return e;
}

namespace {

// A temporary or backup name that leads to a file of this run or of its
// standard handles is refused before anything else ("File already open").
void erefuse_files_of_run(int output_channel, const in_place_names& names, const struct stat& input)
{
    if (is_file_of_standard_handles(id_of(input))) {
        set_channel_label(output_channel, names.input.host);
        fatal(error::file_already_open, open_op, output_channel);
    }
    for (const host_file* f : {&names.temporary, &names.backup}) {
        struct stat st;
        for (const bool follow : {false, true}) {
            const int r = follow ? ::stat(f->host.c_str(), &st) : ::lstat(f->host.c_str(), &st);
            if (r != 0)
                continue;
            const bool of_run =
                open_in_run(id_of(st)) && !(f == &names.backup && id_of(st) == id_of(input));
            if (of_run || is_file_of_standard_handles(id_of(st))) {
                if (f == &names.backup)
                    set_channel_label(output_channel, f->host);
                fatal(error::file_already_open, open_op, output_channel);
            }
        }
    }
}

}  // namespace

in_place_names locate_in_place(std::string_view input, std::string_view temporary,
                               std::string_view backup)
{
    const std::vector<host_file> found = locate_together({input, temporary, backup});
    return {found[0], found[1], found[2]};
}

namespace {

// The input that the run replaces, as it opened it: only a regular file is
// replaced, since a device node, a FIFO or a socket would become a regular
// file, and the node itself the backup.
struct stat einput_to_replace(int output_channel, const in_place_names& names, int input_channel)
{
    const int input_fd = descriptor_of(input_channel);
    struct stat input{};
    if (input_fd < 0)
        fatal(error::path_file_access_error, open_op, output_channel);
    if (::fstat(input_fd, &input) != 0) {
        const int e = errno;
        set_channel_label(output_channel, names.input.host);
        fatal(error_from_errno(e, open_op), open_op, output_channel, e);
    }
    if (!S_ISREG(input.st_mode)) {
        set_channel_label(output_channel, names.input.host);
        fatal(error::path_file_access_error, open_op, output_channel);
    }
    return input;
}

// Clears the temporary name of a stale file. A name that changes between
// the look and the probe's open is looked at again, a few times; one that
// keeps changing counts as live.
void eclear_temporary_name(const std::string& host, int channel)
{
    for (int look = 0; look < 3; ++look)
        if (eremove_stale_temporary(host, channel))
            return;
    fatal(error::permission_denied, open_op, channel, 0,
          "another program keeps changing it, so it was left as it is");
}

// Creates the temporary file anew, exclusively and private, and locks it
// at once: until then another run could take the new file for a stale one.
// One that got there first keeps it; otherwise a file that cannot be locked
// goes again. Returns its descriptor.
int ecreate_temporary(in_place_run& run, const std::string& host, int channel)
{
    const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (const int refused = fd < 0 ? errno : 0; refused != 0)
        fatal(error_from_errno(refused, open_op), open_op, channel, refused);
    struct stat st;
    int e = ::fstat(fd, &st) == 0 ? 0 : errno;
    if (e == 0 && (e = lock_now(fd)) == EWOULDBLOCK)
        e = EAGAIN;
    if (e == 0 && (run.temporary_lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 3)) < 0)
        e = errno;
    if (e != 0) {
        if (e != EAGAIN)
            ::unlink(host.c_str());
        ::close(fd);
        fatal(error_from_errno(e, open_op), open_op, channel, e);
    }
    run.temporary_id = id_of(st);
    return fd;
}

}  // namespace

void eopen_temporary(int output_channel, const in_place_names& names, int input_channel,
                     in_place_run& run)
{
    run = in_place_run{};
    const host_file& t = names.temporary;
    if (t.err != error::none)
        fatal(t.err, open_op, output_channel);
    if (t.kind != device::none) {
        eopen_located_for_writing(output_channel, t);  // the input is that device too
        return;
    }
    // A directory that could not be searched for the backup name (no
    // descriptor or no memory free) ends the run now, before anything is
    // touched, not once the whole text is converted.
    if (const error e = names.backup.err; e == error::too_many_files || e == error::out_of_memory)
        fatal(e, open_op, output_channel);
    const struct stat input = einput_to_replace(output_channel, names, input_channel);
    erefuse_files_of_run(output_channel, names, input);
    run.names = names;
    run.input_at_open = input;
    run.directory = directory_of(t.host);
    elock_input(run, names.input.host, input, output_channel);
    eclear_temporary_name(t.host, output_channel);

    // Everything that takes memory comes before the temporary file exists.
    eprepare_output(output_channel);
    remember(t);
    const int fd = ecreate_temporary(run, t.host, output_channel);
    run.active = true;
    eattach_output(output_channel, fd, run.temporary_id);
    if (const int e = keep_owner_and_access(descriptor_of(input_channel), fd, input); e != 0)
        fatal(error_from_errno(e, open_op), open_op, output_channel, e);
}

}  // namespace runtime
