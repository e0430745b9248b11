// The replacement of an in-place run: the converted text takes the input's
// name and the former text keeps the backup name, so that the input's name
// always holds one whole text and the former text is never only under the
// temporary name, whatever another program does to the names meanwhile.
//
// Where the host swaps two names in one step, the file read is linked to the
// backup name through the descriptor the run holds, the names are
// exchanged, and what came out under the converted name is checked: where it
// is not the file read (a save, a removal, a write landed meanwhile), the
// exchange is undone. Elsewhere the input's name is checked once more right
// before the converted text is renamed over it.

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/channels.hpp"
#include "runtime/open_files.hpp"
#include "runtime/host_config.hpp"
#include "runtime/host_io.hpp"
#include "runtime/in_place_run.hpp"
#include "runtime/program.hpp"

namespace runtime {

using in_place::progress;
using in_place::run;
using in_place::taken_by;

namespace {

// A host with a call that swaps two names.
constexpr bool host_can_exchange = KALDOR_HAVE_RENAMEAT2 || KALDOR_HAVE_RENAMEX_NP;

// Not an errno: the last check before a link by name found the input changed.
constexpr int input_changed = -1;

progress done;

const std::string& input() { return run.names.input.host; }
const std::string& temporary() { return run.names.temporary.host; }
const std::string& backup() { return run.names.backup.host; }

bool same_time(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The file read, with the contents the run read, as far as the host can
// tell: an editor's save (a new file renamed over it), an append and a
// rewrite in place each change one of these. Not the change time, which the
// run's own link and exchange move.
bool is_file_read(const struct stat& now)
{
    const struct stat& then = run.input_at_open;
    return id_of(now) == id_of(then) && now.st_size == then.st_size &&
           same_time(now.st_mtim, then.st_mtim);
}

// The input's name still leads to the file read (symbolic links followed).
// Returns 0, input_changed, or the errno of a look that failed otherwise.
int check_input()
{
    struct stat st;
    if (::stat(input().c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? input_changed : errno;
    return is_file_read(st) ? 0 : input_changed;
}

[[noreturn]] void end_unless_input_is_read(int checked)
{
    in_place::end_input_changed(done, checked == input_changed ? 0 : checked);
}

bool holds_converted(const std::string& name)
{
    struct stat st;
    return ::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && id_of(st) == run.temporary_id;
}

// The checks before the replacement changes anything: the temporary name
// must still lead to the file this run created and wrote, and the input's
// name to the file it read, unchanged since it opened it, its change time
// too (nothing of the run has touched the input yet).
void echeck_nothing_changed()
{
    struct stat st;
    if (::lstat(temporary().c_str(), &st) != 0)
        in_place::end_temporary_lost(done, errno == ENOENT || errno == ENOTDIR ? 0 : errno);
    if (!S_ISREG(st.st_mode) || id_of(st) != run.temporary_id)
        in_place::end_temporary_lost(done);
    if (::stat(input().c_str(), &st) != 0)
        end_unless_input_is_read(errno == ENOENT || errno == ENOTDIR ? input_changed : errno);
    if (!is_file_read(st) || !same_time(st.st_ctim, run.input_at_open.st_ctim))
        in_place::end_input_changed(done);
}

// Why the entry at the backup name may not be deleted as the old backup,
// judged at this look; the delete follows it at once.
std::optional<taken_by> why_kept(const struct stat& entry)
{
    const file_id read = id_of(run.input_at_open);
    struct stat target, in;
    const bool leads_to_input =
        id_of(entry) == read ||
        (S_ISLNK(entry.st_mode) && ::stat(backup().c_str(), &target) == 0 && id_of(target) == read);
    if (leads_to_input) {
        // Removing the backup name is safe only where the input's own name
        // is another name of the file (a hard link beside it), not a
        // symbolic link that goes through the backup name.
        const bool own_name = backup() != input() && ::lstat(input().c_str(), &in) == 0 &&
                              S_ISREG(in.st_mode) && id_of(in) == read;
        return own_name ? taken_by::other_name_of_input : taken_by::input_itself;
    }
    if (S_ISDIR(entry.st_mode))
        return taken_by::directory;
    if (!S_ISLNK(entry.st_mode) && (entry.st_mode & S_IWUSR) == 0)
        return entry.st_uid == ::geteuid() ? taken_by::read_only_own : taken_by::read_only_other;
    if (open_in_run(id_of(entry)) || is_file_of_standard_handles(id_of(entry)))
        return taken_by::file_of_run;
    return std::nullopt;
}

// Deletes the old backup, the host file the backup name leads to, unless it
// is the input itself or must be kept (DOS delete refuses a directory and a
// read-only file); then looks the name up again, so that another spelling
// of it counts as taken. Ends the run where the name stays taken.
void efree_backup_name()
{
    const host_file& b = run.names.backup;
    struct stat entry;
    if (::lstat(b.host.c_str(), &entry) == 0) {
        if (const std::optional<taken_by> kept = why_kept(entry))
            in_place::end_backup_taken(*kept, 0);
        if (::unlink(b.host.c_str()) == 0)
            done.old_backup_deleted = true;
        else if (errno != ENOENT)
            in_place::end_backup_taken(taken_by::not_deleted, errno);
    } else if (errno != ENOENT) {
        in_place::end_rename_failed(input(), backup(), errno, temporary(), in_place::still_in(input()));
    }
    if (const host_file again = look_again(b); again.exists)
        in_place::end_backup_taken(taken_by::other_spelling, 0, again.host);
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

// The file open on fd gets the name to as well. Returns 0 or the errno;
// ENOENT, EINVAL or EXDEV where this way is closed (no privilege for an
// empty path, no /proc, a file that has no name left, a file on another
// file system reached through a symbolic link).
int link_descriptor(int fd, const std::string& to)
{
#ifdef AT_EMPTY_PATH
    if (::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    if (errno != ENOENT && errno != EINVAL)
        return errno;
#endif
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, path, AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// The file read gets the backup name as a second name. Where the host
// exchanges names, through the descriptor the run holds, so that it is the
// file read whatever the input's name leads to by now; by name only where
// that way is closed, right after a last check. Returns 0, input_changed,
// or the errno of the refusal.
int link_backup()
{
    if constexpr (host_can_exchange) {
        const int e = link_descriptor(run.input_lock, backup());
        if (e != ENOENT && e != EINVAL && e != EXDEV)
            return e;
    }
    if (const int checked = check_input(); checked != 0)
        return checked;
    return ::link(input().c_str(), backup().c_str()) == 0 ? 0 : errno;
}

// Step 2 of the replacement: the backup made as a second name of the file
// read, or, where links are refused by policy and the host exchanges names,
// the converted text moved to the backup name for the exchange. A backup
// copy waits for the order without the exchange.
void emake_backup_link()
{
    const int e = link_backup();
    if (e == 0) {
        done.linked = true;
        return;
    }
    if (e == input_changed)
        in_place::end_input_changed(done);
    if (e == EEXIST)
        in_place::end_backup_taken(taken_by::another_program, 0);
    // A link by name that finds no file: the input went since the check.
    if (const int checked = e == ENOENT ? check_input() : 0; checked != 0)
        end_unless_input_is_read(checked);
    if (!link_refused_by_policy(e))
        in_place::end_rename_failed(input(), backup(), e, temporary(), in_place::still_in(input()));
    if (!host_can_exchange)
        return;
    if (const int r = rename_no_replace(temporary(), backup()); r == EEXIST)
        in_place::end_backup_taken(taken_by::another_program, 0);
    else if (r != 0)
        in_place::end_rename_failed(input(), backup(), r, temporary(), in_place::still_in(input()));
    done.converted_at_backup = true;
}

// Removes the backup this run made where it is now the file under the
// input's name (a write into the file read landed meanwhile, or the link by
// name met a saved version): it is not the former text. Judged at its look.
void remove_backup_if_input()
{
    struct stat b, in;
    if ((!done.linked && !done.copied) || ::lstat(backup().c_str(), &b) != 0 ||
        ::stat(input().c_str(), &in) != 0)
        return;
    const bool link_to_input = done.linked && id_of(b) == id_of(in);
    const bool copy_of_input =
        done.copied && id_of(b) == done.copy && id_of(in) == id_of(run.input_at_open);
    if ((link_to_input || copy_of_input) && ::unlink(backup().c_str()) == 0) {
        done.linked = done.copied = false;
        sync_directory(run.directory);
    }
}

// The order without the exchange, from its last check: the backup is a
// link already, or is made now as a copy from the descriptor (converted
// text that took the backup name first goes back to the temporary name,
// never replacing); then, after the sync and a last check, the converted
// text is renamed over the input's name in one step. A save or removal in
// the moment between that check and the rename is replaced or put back:
// the host offers nothing narrower.
[[noreturn]] void ecomplete_without_exchange(int refused)
{
    if (done.converted_at_backup) {
        if (rename_no_replace(backup(), temporary()) != 0)
            in_place::end_rename_failed(input(), backup(), refused, backup(), in_place::still_in(input()));
        done.converted_at_backup = false;
    }
    if (!done.linked) {
        if (const int e = in_place::copy_to_backup(run.input_lock, backup(), run.input_at_open, done.copy);
            e == EEXIST)
            in_place::end_backup_taken(taken_by::another_program, 0);
        else if (e != 0)
            in_place::end_rename_failed(input(), backup(), e, temporary(), in_place::still_in(input()));
        done.copied = true;
    }
    sync_directory(run.directory);
    // The last check: both names, the input's last of all.
    if (!holds_converted(temporary())) {
        remove_backup_if_input();
        in_place::end_temporary_lost(done);
    }
    if (const int checked = check_input(); checked != 0) {
        remove_backup_if_input();
        end_unless_input_is_read(checked);
    }
    if (::rename(temporary().c_str(), input().c_str()) != 0)
        in_place::end_rename_failed(temporary(), input(), errno, temporary(),
                                    in_place::in_both(input(), backup()));
    sync_directory(run.directory);
    end_program(0);
}

// An exchange that failed for a reason other than "not here": the
// converted text goes back under the temporary name where it had taken the
// backup name, and the line says which name was missing or what failed.
[[noreturn]] void eexchange_failed(int e)
{
    if (done.converted_at_backup) {
        if (rename_no_replace(backup(), temporary()) != 0)
            in_place::end_rename_failed(input(), backup(), e, backup(), in_place::still_in(input()));
        done.converted_at_backup = false;
    }
    if (const int checked = check_input(); checked != 0)
        end_unless_input_is_read(checked);
    if (!holds_converted(temporary())) {
        remove_backup_if_input();  // nothing takes the input's name now
        in_place::end_temporary_lost(done);
    }
    if (done.linked)
        in_place::end_rename_failed(temporary(), input(), e, temporary(), in_place::in_both(input(), backup()));
    in_place::end_rename_failed(input(), backup(), e, temporary(), in_place::still_in(input()));
}

// Step 6: what came out under the converted name is not the file read. The
// names are exchanged back (and once more where the converted text is not
// under the converted name then), the backup link removed where it now
// leads to the file under the input's name, and the run ends as after a
// changed input (look_errno: the look at what came out failed so).
[[noreturn]] void eundo_exchange(const std::string& converted, int look_errno)
{
    int e = exchange_names(converted, input());
    sync_directory(run.directory);
    if (e == 0 && !holds_converted(converted)) {
        e = exchange_names(converted, input());
        sync_directory(run.directory);
    }
    remove_backup_if_input();
    if (e != 0 && holds_converted(input()))
        in_place::end_undo_failed(done, converted, e);
    in_place::end_input_changed(done, look_errno);
}

// Steps 3 to 6 where the host exchanges names.
[[noreturn]] void eexchange_and_check()
{
    const std::string& converted = done.converted_at_backup ? backup() : temporary();
    if (const int e = exchange_names(converted, input()); e != 0) {
        if (exchange_unsupported(e))
            ecomplete_without_exchange(e);
        eexchange_failed(e);
    }
    struct stat out;
    if (::stat(converted.c_str(), &out) != 0)
        eundo_exchange(converted, errno == ENOENT || errno == ENOTDIR ? 0 : errno);
    if (!is_file_read(out))
        eundo_exchange(converted, 0);
    // The file read came out: where it was linked, the temporary name is a
    // second name of the backup now.
    if (done.linked && ::unlink(temporary().c_str()) != 0 && errno != ENOENT)
        in_place::end_second_name_left(errno);
    sync_directory(run.directory);
    end_program(0);
}

}  // namespace

void ereplace_keeping_backup()
{
    if (!run.active)
        return;  // converted to the device itself
    if (run.names.backup.err != error::none || run.names.backup.kind != device::none)
        in_place::end_rename_failed(input(), backup(),
                                    run.names.backup.err != error::none ? ENOENT : ENOTSUP,
                                    temporary(), in_place::still_in(input()));
    echeck_nothing_changed();
    efree_backup_name();
    emake_backup_link();
    sync_directory(run.directory);
    if constexpr (host_can_exchange)
        eexchange_and_check();
    ecomplete_without_exchange(0);
}

}  // namespace runtime
