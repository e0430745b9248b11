#include "runtime/in_place.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/access.hpp"
#include "runtime/channels.hpp"
#include "runtime/console.hpp"
#include "runtime/host_config.hpp"
#include "runtime/host_io.hpp"
#include "runtime/program.hpp"

namespace runtime {
namespace {

constexpr operation open_op = operation::open_write;

// What the open found and the replacement checks again.
struct replacement {
    bool active = false;  // an in-place run on a host file
    in_place_names names;
    struct stat input_at_open {};  // the input as the run read it
    file_id temporary_id;
    std::string directory;    // where all three names are, for its sync
    int input_lock = -1;      // the input opened once more, holding its lock
    int temporary_lock = -1;  // a second descriptor of the temporary file, keeping its lock
};

replacement run;

file_id id_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

bool same_time(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The same file with the same contents as far as the host can tell: an
// editor's save (a new file renamed over it), an append and a rewrite in
// place all change one of these.
bool unchanged(const struct stat& now, const struct stat& then)
{
    return id_of(now) == id_of(then) && now.st_size == then.st_size &&
           same_time(now.st_mtim, then.st_mtim) && same_time(now.st_ctim, then.st_ctim);
}

// Takes the exclusive lock on the input file, through a descriptor of its
// own that lasts until the run ends. A run that holds it already, or a name
// that leads elsewhere than the file the run opened, is a sharing
// violation. A file system without locks leaves the run unlocked.
void elock_input(const std::string& host, const struct stat& input, int channel)
{
    run.input_lock = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (run.input_lock < 0)
        fatal(error_from_errno(errno, open_op), open_op, channel);
    struct stat st;
    if (::fstat(run.input_lock, &st) != 0)
        fatal(error_from_errno(errno, open_op), open_op, channel);
    // The refusals here are about the input, and the line on standard
    // error names it.
    if (id_of(st) != id_of(input)) {
        set_channel_label(channel, host);
        fatal(error::permission_denied, open_op, channel);
    }
    if (const int e = lock_now(run.input_lock); e == EWOULDBLOCK) {
        set_channel_label(channel, host);
        fatal(error::permission_denied, open_op, channel);
    } else if (e != 0) {
        fatal(error_from_errno(e, open_op), open_op, channel, e);
    }
}

// A NAME.$$$ where the temporary file goes. One that another run holds
// locked is live and left alone ("Permission denied"); a stale one of any
// kind is removed and never read. Only a regular file is opened, read-only
// and without following a link or waiting, to take its lock: holding it
// while the name is removed keeps two runs from removing each other's
// files. One that cannot be opened for that counts as live.
void eremove_stale_temporary(const std::string& host, int channel)
{
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return;
        fatal(error_from_errno(errno, open_op), open_op, channel);
    }
    int probe = -1;
    if (S_ISREG(st.st_mode)) {
        probe = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0)
            fatal(error::permission_denied, open_op, channel);
        struct stat now;
        const bool same = ::fstat(probe, &now) == 0 && id_of(now) == id_of(st);
        const bool held = lock_now(probe) != 0;
        if (!same || held) {
            ::close(probe);
            fatal(error::permission_denied, open_op, channel);
        }
    }
    const int e = ::unlink(host.c_str()) == 0 ? 0 : errno;
    if (probe >= 0)
        ::close(probe);
    if (e != 0 && e != ENOENT)
        fatal(error_from_errno(e, open_op), open_op, channel);
}

// Gives a new file of the run the input's owner and group where the host
// allows, its access control list and extended attributes, then its
// permission bits: set-user-ID and set-group-ID only when owner and group
// were kept, and no group or other bits where the group or the access list
// could not be kept, so that no one gains access the input did not give.
// Returns 0 or the errno of the refusal.
int keep_owner_and_access(int from_fd, int fd, const struct stat& input)
{
    if (::fchown(fd, input.st_uid, input.st_gid) != 0)
        (void)::fchown(fd, static_cast<uid_t>(-1), input.st_gid);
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

// DOS delete: refuses a directory, a read-only file, a file open in the run
// and a file behind a standard handle.
bool delete_file(const std::string& host)
{
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
        return false;
    if (open_in_run(id_of(st)) || is_file_of_standard_handles(id_of(st)))
        return false;
    return ::unlink(host.c_str()) == 0;
}

// A path for the line on standard error: control bytes as octal escapes,
// so that a name can never send a sequence to the terminal.
std::string visible_path(const std::string& path)
{
    std::string shown;
    for (const char ch : path) {
        const unsigned c = static_cast<unsigned char>(ch);
        if (c < 32 || c == 127) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            shown += escape;
        } else {
            shown += ch;
        }
    }
    return shown;
}

[[noreturn]] void end_with_line(const std::string& what)
{
    const std::string line = program_name() + ": " + what + '\n';
    console_flush();
    write_all(STDERR_FILENO, line);
    end_program(1);
}

// Which rename failed, and where both texts are now.
struct failure {
    std::string from, to;
    int sys = 0;
    std::string converted_in;
    std::string former_in;  // "still in X", "in X and Y", "in Y only", "in X"
};

[[noreturn]] void report_and_end(const failure& f)
{
    end_with_line("rename of " + visible_path(f.from) + " to " + visible_path(f.to) + " failed (" +
                  std::strerror(f.sys) + "); the converted text is in " +
                  visible_path(f.converted_in) + " and the former text is " + f.former_in);
}

bool link_refused_by_policy(int e)
{
    // Not a taken name or a failing disk: protected hard links, a file at its
    // link limit, or a file system without hard links.
    return e == EPERM || e == EMLINK || e == ENOTSUP || e == EOPNOTSUPP || e == ENOSYS;
}

// A host with a call that swaps two names. Without one, the converted text
// never takes the backup name first: that would only be two more links and
// unlinks, and on a file system without hard links they cannot be made.
constexpr bool host_can_exchange = KALDOR_HAVE_RENAMEAT2 || KALDOR_HAVE_RENAMEX_NP;

bool exchange_unsupported(int e)
{
    return e == EINVAL || e == ENOSYS || e == ENOTSUP || e == EOPNOTSUPP;
}

// The backup as a copy, for a host where the input can get neither a
// second name nor an exchange: a new file at the backup name that receives
// the input's bytes, owner, access and mode and is synced. Returns 0 or the
// errno; a partial copy is removed.
int copy_to_backup(const std::string& input, const std::string& backup, const struct stat& original)
{
    const int from = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return errno;
    const int to = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (to < 0) {
        const int e = errno;
        ::close(from);
        return e;
    }
    int e = 0;
    char block[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(from, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            e = n < 0 ? errno : 0;
            break;
        }
        if ((e = write_all(to, std::string_view(block, static_cast<std::size_t>(n)))) != 0)
            break;
    }
    if (e == 0)
        e = keep_owner_and_access(from, to, original);
    if (e == 0 && ::fsync(to) != 0 && errno != EINVAL && errno != EROFS)
        e = errno;
    ::close(from);
    if (::close(to) != 0 && e == 0 && errno != EINTR)
        e = errno;
    if (e != 0)
        ::unlink(backup.c_str());
    return e;
}

// The checks right before the replacement changes anything: the temporary
// name must still lead to the file this run created and wrote, and the
// input's name to the file it read, unchanged since it opened it.
void echeck_nothing_changed()
{
    const std::string& input = run.names.input.host;
    const std::string& temporary = run.names.temporary.host;
    struct stat st;
    if (::lstat(temporary.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        id_of(st) != run.temporary_id)
        end_with_line(visible_path(temporary) +
                      " is no longer this run's temporary file (another run or program "
                      "replaced or removed it), so " + visible_path(input) +
                      " was left as it is and the converted text was not kept");
    if (::stat(input.c_str(), &st) != 0 || !unchanged(st, run.input_at_open))
        end_with_line(visible_path(input) +
                      " changed during the run (another program wrote, replaced or removed "
                      "it), so it was left as it is; the text converted from what was read "
                      "is in " + visible_path(temporary));
}

// Deletes the old backup, the host file the backup name leads to, unless it
// is the input itself under another name or a file of the standard handles;
// then looks the name up again, so that another spelling of it counts as
// taken. True when the backup name is free.
bool free_backup_name()
{
    const host_file& b = run.names.backup;
    struct stat entry, target;
    if (::lstat(b.host.c_str(), &entry) == 0) {
        const file_id input = id_of(run.input_at_open);
        const bool is_input = id_of(entry) == input ||
                              (::stat(b.host.c_str(), &target) == 0 && id_of(target) == input);
        if (is_input || !delete_file(b.host))
            return false;
    }
    return !look_again(b).exists;
}

// The backup as a second link to the input, then the converted text over
// the input's name in one step. Returns the errno of a refused link, having
// changed nothing; ends the run when the rename fails after the link.
int ereplace_with_link()
{
    const std::string& in = run.names.input.host;
    const std::string& tmp = run.names.temporary.host;
    const std::string& bak = run.names.backup.host;
    if (::link(in.c_str(), bak.c_str()) != 0)
        return errno;
    sync_directory(run.directory);
    if (::rename(tmp.c_str(), in.c_str()) != 0)
        report_and_end({tmp, in, errno, tmp, "in " + visible_path(in) + " and " + visible_path(bak)});
    sync_directory(run.directory);
    end_program(0);
}

// No second link: the converted text takes the backup name, and the two
// names are exchanged in one step. Until the exchange the input's name is
// untouched, so a failure there is one of the backup step. Returns true
// where the host cannot exchange these names, the converted text back under
// the temporary name; ends the run otherwise.
bool eexchange_with_backup(failure& f)
{
    const std::string& in = run.names.input.host;
    const std::string& tmp = run.names.temporary.host;
    const std::string& bak = run.names.backup.host;
    if (const int e = rename_no_replace(tmp, bak); e != 0) {
        f.sys = e;
        report_and_end(f);
    }
    sync_directory(run.directory);
    const int exchanged = exchange_names(bak, in);
    if (exchanged == 0) {
        sync_directory(run.directory);
        end_program(0);
    }
    f.sys = exchanged;
    if (rename_no_replace(bak, tmp) != 0) {
        f.converted_in = bak;
        report_and_end(f);
    }
    if (!exchange_unsupported(exchanged))
        report_and_end(f);
    return true;
}

// Neither a link nor an exchange: the backup is a synced copy, and the
// converted text then takes the input's name in one step, so the name is
// never missing.
[[noreturn]] void ereplace_with_copy(failure& f)
{
    const std::string& in = run.names.input.host;
    const std::string& tmp = run.names.temporary.host;
    const std::string& bak = run.names.backup.host;
    if (const int e = copy_to_backup(in, bak, run.input_at_open); e != 0) {
        f.sys = e;
        report_and_end(f);
    }
    sync_directory(run.directory);
    if (::rename(tmp.c_str(), in.c_str()) != 0)
        report_and_end({tmp, in, errno, tmp, "in " + visible_path(in) + " and " + visible_path(bak)});
    sync_directory(run.directory);
    end_program(0);
}

}  // namespace

in_place_names locate_in_place(std::string_view input, std::string_view temporary,
                               std::string_view backup)
{
    const std::vector<host_file> found = locate_together({input, temporary, backup});
    return {found[0], found[1], found[2]};
}

void eopen_temporary(int output_channel, const in_place_names& names, int input_channel)
{
    const host_file& t = names.temporary;
    if (t.err != error::none)
        fatal(t.err, open_op, output_channel);
    if (t.kind != device::none) {
        eopen_located_for_writing(output_channel, t);  // the input is that device too
        return;
    }
    const int input_fd = descriptor_of(input_channel);
    struct stat input{};
    if (input_fd < 0 || ::fstat(input_fd, &input) != 0)
        fatal(error::path_file_access_error, open_op, output_channel);
    // Only a regular file is replaced: a device node, a FIFO or a socket
    // would become a regular file, and the node itself the backup.
    if (!S_ISREG(input.st_mode)) {
        set_channel_label(output_channel, names.input.host);
        fatal(error::path_file_access_error, open_op, output_channel);
    }

    // A temporary or backup name that leads to a file of this run or of its
    // standard handles is refused before anything else.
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

    run.names = names;
    run.input_at_open = input;
    run.directory = t.host.substr(0, std::max<std::size_t>(t.host.rfind('/'), 1));
    elock_input(names.input.host, input, output_channel);
    eremove_stale_temporary(t.host, output_channel);

    // Everything that takes memory comes before the temporary file exists.
    eprepare_output(output_channel);
    remember(t);
    const int fd = ::open(t.host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        fatal(error_from_errno(errno, open_op), open_op, output_channel);
    struct stat st;
    int e = ::fstat(fd, &st) == 0 ? 0 : errno;
    // The lock comes at once: until then another run could take the new
    // file for a stale one. One that got there first keeps it.
    if (e == 0 && (e = lock_now(fd)) == EWOULDBLOCK)
        e = EAGAIN;
    if (e == 0 && (run.temporary_lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 3)) < 0)
        e = errno;
    if (e != 0) {
        // A new file that another run took first is that run's now;
        // otherwise it goes again.
        if (e != EAGAIN)
            ::unlink(t.host.c_str());
        ::close(fd);
        fatal(error_from_errno(e, open_op), open_op, output_channel);
    }
    run.temporary_id = id_of(st);
    run.active = true;
    eattach_output(output_channel, fd, run.temporary_id);
    if ((e = keep_owner_and_access(input_fd, fd, input)) != 0)
        fatal(error_from_errno(e, open_op), open_op, output_channel);
}

void ereplace_keeping_backup()
{
    if (!run.active)
        return;  // converted to the device itself
    const std::string& in = run.names.input.host;
    const std::string& tmp = run.names.temporary.host;
    const std::string& bak = run.names.backup.host;
    if (run.names.backup.err != error::none || run.names.backup.kind != device::none)
        report_and_end({in, bak, run.names.backup.err != error::none ? ENOENT : ENOTSUP, tmp,
                        "still in " + visible_path(in)});
    echeck_nothing_changed();

    failure f{in, bak, EEXIST, tmp, "still in " + visible_path(in)};
    if (!free_backup_name())
        report_and_end(f);
    f.sys = ereplace_with_link();
    if (!link_refused_by_policy(f.sys))
        report_and_end(f);
    if (host_can_exchange && !eexchange_with_backup(f))
        return;
    ereplace_with_copy(f);
}

}  // namespace runtime
