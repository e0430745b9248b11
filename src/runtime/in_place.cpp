#include "runtime/in_place.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/channels.hpp"
#include "runtime/console.hpp"
#include "runtime/host_io.hpp"
#include "runtime/host_names.hpp"
#include "runtime/program.hpp"

namespace runtime {
namespace {

// The input opened once more, holding its lock until the run ends.
int lock_fd = -1;

std::optional<file_id> id_following_links(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return file_id{st.st_dev, st.st_ino};
}

// Takes the exclusive lock on the input file. A run that holds it already,
// or that has put another file under the input's name since this run opened
// it, is a sharing violation. A file system without locks leaves the run
// unlocked.
void elock_input(const struct stat& input, const std::string& input_host, int channel)
{
    const operation op = operation::open_write;
    const file_id input_id{input.st_dev, input.st_ino};
    lock_fd = ::open(input_host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (lock_fd < 0)
        fatal(error_from_errno(errno, op), op, channel);
    struct stat st;
    if (::fstat(lock_fd, &st) != 0)
        fatal(error_from_errno(errno, op), op, channel);
    if (file_id{st.st_dev, st.st_ino} != input_id)
        fatal(error::permission_denied, op, channel);
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            fatal(error::permission_denied, op, channel);
        if (errno != ENOLCK && errno != EINVAL && errno != ENOTSUP && errno != EOPNOTSUPP)
            fatal(error_from_errno(errno, op), op, channel);
    }
    if (id_following_links(input_host) != input_id)
        fatal(error::permission_denied, op, channel);
}

// Gives the new temporary file the input's owner and group where the host
// allows, then its permission bits; the set-user-ID and set-group-ID bits
// only when both owner and group were kept.
void ekeep_owner_and_mode(int fd, const struct stat& input, int channel)
{
    if (::fchown(fd, input.st_uid, input.st_gid) != 0)
        (void)::fchown(fd, static_cast<uid_t>(-1), input.st_gid);
    struct stat now;
    mode_t mode = input.st_mode & 07777;
    if (::fstat(fd, &now) != 0 || now.st_uid != input.st_uid || now.st_gid != input.st_gid)
        mode &= static_cast<mode_t>(~(S_ISUID | S_ISGID));
    if (::fchmod(fd, mode) != 0)
        fatal(error_from_errno(errno, operation::open_write), operation::open_write, channel);
}

// DOS delete: refuses a directory, a read-only file and a file open in the run.
bool delete_file(const host_file& f)
{
    struct stat st;
    if (f.err != error::none || f.kind != device::none || !f.exists ||
        ::lstat(f.host.c_str(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode))
        return false;
    if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
        return false;
    if (open_in_run({st.st_dev, st.st_ino}))
        return false;
    return ::unlink(f.host.c_str()) == 0;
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

// Which rename failed, and where both texts are now.
struct failure {
    std::string from, to;
    int sys = 0;
    std::string converted_in;
    std::string former_in;  // "still in X", "in X and Y", "in Y only", "in X"
};

[[noreturn]] void report_and_end(const failure& f)
{
    std::string line = program_name();
    line += ": rename of " + visible_path(f.from) + " to " + visible_path(f.to) + " failed (" +
            std::strerror(f.sys) + "); the converted text is in " + visible_path(f.converted_in) +
            " and the former text is " + f.former_in + '\n';
    console_flush();
    write_all(STDERR_FILENO, line);
    end_program(1);
}

bool link_refused_by_policy(int e)
{
    // Not a taken name or a failing disk: protected hard links, a file at its
    // link limit, or a file system without hard links.
    return e == EPERM || e == EMLINK || e == ENOTSUP || e == EOPNOTSUPP || e == ENOSYS;
}

bool exchange_unsupported(int e)
{
    return e == EINVAL || e == ENOSYS || e == ENOTSUP || e == EOPNOTSUPP;
}

}  // namespace

void eopen_temporary(int output_channel, std::string_view temporary, int input_channel,
                     std::string_view input)
{
    const operation op = operation::open_write;
    const host_file t = locate(temporary);
    if (t.err != error::none)
        fatal(t.err, op, output_channel);
    if (t.kind != device::none) {
        eopen_for_writing(output_channel, temporary);  // the input is that device too
        return;
    }
    // A temporary name that leads to a file of this run (a link to the input)
    // is refused before anything else.
    if (const auto id = id_following_links(t.host); id && open_in_run(*id))
        fatal(error::file_already_open, op, output_channel);

    const int input_fd = descriptor_of(input_channel);
    struct stat input_state{};
    if (input_fd >= 0 && ::fstat(input_fd, &input_state) != 0)
        fatal(error_from_errno(errno, op), op, output_channel);
    if (input_fd >= 0)
        elock_input(input_state, locate(input).host, output_channel);

    // A stale temporary file of any kind is removed, never opened.
    struct stat st;
    if (::lstat(t.host.c_str(), &st) == 0) {
        if (::unlink(t.host.c_str()) != 0)
            fatal(error_from_errno(errno, op), op, output_channel);
    } else if (errno != ENOENT) {
        fatal(error_from_errno(errno, op), op, output_channel);
    }
    const int fd = ::open(t.host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        fatal(error_from_errno(errno, op), op, output_channel);
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        fatal(error_from_errno(e, op), op, output_channel);
    }
    attach_output(output_channel, fd, {st.st_dev, st.st_ino});
    remember(t);
    if (input_fd >= 0 && S_ISREG(input_state.st_mode))
        ekeep_owner_and_mode(fd, input_state, output_channel);
}

void ereplace_keeping_backup(std::string_view input, std::string_view temporary,
                             std::string_view backup)
{
    const host_file o = locate(input);
    const host_file t = locate(temporary);
    const host_file b = locate(backup);
    if (o.err == error::none && o.kind != device::none)
        return;  // converted to the device itself
    failure f{o.host, b.host, 0, t.host, "still in " + visible_path(o.host)};
    if (o.err != error::none || t.err != error::none || b.err != error::none ||
        t.kind != device::none || b.kind != device::none || !o.exists || !t.exists) {
        f.sys = t.kind != device::none || b.kind != device::none ? ENOTSUP : ENOENT;
        report_and_end(f);
    }

    // The old backup goes, unless it is the input itself under another name.
    const auto input_id = id_following_links(o.host);
    if (b.exists && !(input_id && id_following_links(b.host) == input_id))
        delete_file(b);

    if (::link(o.host.c_str(), b.host.c_str()) == 0) {
        remember(b);
        sync_directory_of(b.host);
        if (::rename(t.host.c_str(), o.host.c_str()) != 0)
            report_and_end({t.host, o.host, errno, t.host,
                            "in " + visible_path(o.host) + " and " + visible_path(b.host)});
        sync_directory_of(o.host);
        return;
    }
    f.sys = errno;
    if (!link_refused_by_policy(f.sys))
        report_and_end(f);

    // No second link: the converted text takes the backup name, and the two
    // names are exchanged in one step. Until the exchange the input's name
    // is untouched, so a failure there is one of the backup step.
    if (const int e = rename_no_replace(t.host, b.host); e != 0) {
        f.sys = e;
        report_and_end(f);
    }
    sync_directory_of(b.host);
    const int exchanged = exchange_names(b.host, o.host);
    if (exchanged == 0) {
        remember(b);
        sync_directory_of(o.host);
        return;
    }
    f.sys = exchanged;
    if (rename_no_replace(b.host, t.host) != 0) {
        f.converted_in = b.host;
        report_and_end(f);
    }
    if (!exchange_unsupported(exchanged))
        report_and_end(f);

    // Neither a link nor an exchange: two renames, neither replacing a file.
    if (const int e = rename_no_replace(o.host, b.host); e != 0) {
        f.sys = e;
        report_and_end(f);
    }
    remember(b);
    sync_directory_of(b.host);
    if (const int e = rename_no_replace(t.host, o.host); e != 0) {
        failure back{t.host, o.host, e, t.host, ""};
        if (rename_no_replace(b.host, o.host) == 0)
            back.former_in = "in " + visible_path(o.host);  // put back under its own name
        else
            back.former_in = "in " + visible_path(b.host) + " only";
        report_and_end(back);
    }
    sync_directory_of(o.host);
}

}  // namespace runtime
