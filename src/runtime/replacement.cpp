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

#include "runtime/replacement.hpp"

#include <cerrno>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/channels.hpp"
#include "runtime/open_files.hpp"
#include "runtime/host_config.hpp"
#include "runtime/host_io.hpp"
#include "runtime/replacement_lines.hpp"

namespace runtime {

using in_place::progress;
using in_place::replacing;
using in_place::taken_by;

namespace {

// A host with a call that swaps two names.
constexpr bool host_can_exchange = KALDOR_HAVE_RENAMEAT2 || KALDOR_HAVE_RENAMEX_NP;

// Not an errno: the last check before a link by name found the input changed.
constexpr int input_changed = -1;

// What a step gives back: nothing where the replacement goes on, else the
// line that ends it.
using failure = std::optional<std::string>;

bool same_time(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The file read, with the contents the run read, as far as the host can
// tell: an editor's save (a new file renamed over it), an append and a
// rewrite in place each change one of these. Not the change time, which the
// run's own link and exchange move.
bool is_file_read(const replacing& r, const struct stat& now)
{
    const struct stat& then = r.run.input_at_open;
    return id_of(now) == id_of(then) && now.st_size == then.st_size &&
           same_time(now.st_mtim, then.st_mtim);
}

// The input's name still leads to the file read (symbolic links followed).
// Returns 0, input_changed, or the errno of a look that failed otherwise.
int check_input(const replacing& r)
{
    struct stat st;
    if (::stat(r.input().c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? input_changed : errno;
    return is_file_read(r, st) ? 0 : input_changed;
}

// The line for a check of the input that did not find the file read.
std::string input_not_read(const replacing& r, int checked)
{
    return in_place::input_changed_line(r, checked == input_changed ? 0 : checked);
}

std::string rename_to_backup_failed(const replacing& r, int e)
{
    return in_place::rename_failed_line(r.input(), r.backup(), e, r.temporary(),
                                        in_place::still_in(r.input()));
}

bool holds_converted(const replacing& r, const std::string& name)
{
    struct stat st;
    return ::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           id_of(st) == r.run.temporary_id;
}

// A backup name that is refused or a device, where no backup can be kept.
failure check_backup_name(const replacing& r)
{
    const host_file& b = r.run.names.backup;
    if (b.err == error::none && b.kind == device::none)
        return std::nullopt;
    return rename_to_backup_failed(r, b.err != error::none ? ENOENT : ENOTSUP);
}

// The checks before the replacement changes anything: the temporary name
// must still lead to the file this run created and wrote, and the input's
// name to the file it read, unchanged since it opened it, its change time
// too (nothing of the run has touched the input yet).
failure check_nothing_changed(const replacing& r)
{
    struct stat st;
    if (::lstat(r.temporary().c_str(), &st) != 0)
        return in_place::temporary_lost_line(r, errno == ENOENT || errno == ENOTDIR ? 0 : errno);
    if (!S_ISREG(st.st_mode) || id_of(st) != r.run.temporary_id)
        return in_place::temporary_lost_line(r);
    if (::stat(r.input().c_str(), &st) != 0)
        return input_not_read(r, errno == ENOENT || errno == ENOTDIR ? input_changed : errno);
    if (!is_file_read(r, st) || !same_time(st.st_ctim, r.run.input_at_open.st_ctim))
        return in_place::input_changed_line(r);
    return std::nullopt;
}

// Why the entry at the backup name may not be deleted as the old backup,
// judged at this look; the delete follows it at once.
std::optional<taken_by> why_kept(const replacing& r, const struct stat& entry)
{
    const file_id read = id_of(r.run.input_at_open);
    struct stat target, in;
    const bool leads_to_input =
        id_of(entry) == read ||
        (S_ISLNK(entry.st_mode) && ::stat(r.backup().c_str(), &target) == 0 && id_of(target) == read);
    if (leads_to_input) {
        // Removing the backup name is safe only where the input's own name
        // is another name of the file (a hard link beside it), not a
        // symbolic link that goes through the backup name.
        const bool own_name = r.backup() != r.input() && ::lstat(r.input().c_str(), &in) == 0 &&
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
// of it counts as taken.
failure free_backup_name(replacing& r)
{
    const host_file& b = r.run.names.backup;
    struct stat entry;
    if (::lstat(b.host.c_str(), &entry) == 0) {
        if (const std::optional<taken_by> kept = why_kept(r, entry))
            return in_place::backup_taken_line(r, *kept, 0);
        if (::unlink(b.host.c_str()) == 0)
            r.done.old_backup_deleted = true;
        else if (errno != ENOENT)
            return in_place::backup_taken_line(r, taken_by::not_deleted, errno);
    } else if (errno != ENOENT) {
        return rename_to_backup_failed(r, errno);
    }
    if (const host_file again = look_again(b); again.exists)
        return in_place::backup_taken_line(r, taken_by::other_spelling, 0, again.host);
    return std::nullopt;
}

bool link_refused_by_policy(int e)
{
    // Not a taken name or a failing disk: protected hard links, a file at its
    // link limit, or a file system without hard links.
    return e == EPERM || e == EMLINK || e == ENOTSUP || e == EOPNOTSUPP || e == ENOSYS;
}

// The file read gets the backup name as a second name. Where the host
// exchanges names, through the descriptor the run holds, so that it is the
// file read whatever the input's name leads to by now; by name only where
// that way is closed, right after a last check. Returns 0, input_changed,
// or the errno of the refusal.
int link_backup(const replacing& r)
{
    if constexpr (host_can_exchange) {
        const int e = link_descriptor(r.run.input_lock, r.backup());
        if (e != ENOENT && e != EINVAL && e != EXDEV)
            return e;
    }
    if (const int checked = check_input(r); checked != 0)
        return checked;
    return ::link(r.input().c_str(), r.backup().c_str()) == 0 ? 0 : errno;
}

// The backup made as a second name of the file read, or, where links are
// refused by policy and the host exchanges names, the converted text moved
// to the backup name for the exchange. A backup copy waits for the order
// without the exchange.
failure make_backup_link(replacing& r)
{
    const int e = link_backup(r);
    if (e == 0) {
        r.done.linked = true;
        return std::nullopt;
    }
    if (e == input_changed)
        return in_place::input_changed_line(r);
    if (e == EEXIST)
        return in_place::backup_taken_line(r, taken_by::another_program, 0);
    // A link by name that finds no file: the input went since the check.
    if (const int checked = e == ENOENT ? check_input(r) : 0; checked != 0)
        return input_not_read(r, checked);
    if (!link_refused_by_policy(e))
        return rename_to_backup_failed(r, e);
    if (!host_can_exchange)
        return std::nullopt;
    if (const int moved = rename_no_replace(r.temporary(), r.backup()); moved == EEXIST)
        return in_place::backup_taken_line(r, taken_by::another_program, 0);
    else if (moved != 0)
        return rename_to_backup_failed(r, moved);
    r.done.converted_at_backup = true;
    return std::nullopt;
}

// Removes the backup this run made where it is now the file under the
// input's name (a write into the file read landed meanwhile, or the link by
// name met a saved version): it is not the former text. Judged at its look.
void remove_backup_if_input(replacing& r)
{
    progress& done = r.done;
    struct stat b, in;
    if ((!done.linked && !done.copied) || ::lstat(r.backup().c_str(), &b) != 0 ||
        ::stat(r.input().c_str(), &in) != 0)
        return;
    const bool link_to_input = done.linked && id_of(b) == id_of(in);
    const bool copy_of_input =
        done.copied && id_of(b) == done.copy && id_of(in) == id_of(r.run.input_at_open);
    if ((link_to_input || copy_of_input) && ::unlink(r.backup().c_str()) == 0) {
        done.linked = done.copied = false;
        sync_directory(r.run.directory);
    }
}

// Converted text that took the backup name goes back to the temporary name,
// never replacing; e is the refusal that made it go back.
failure move_converted_back(replacing& r, int e)
{
    if (!r.done.converted_at_backup)
        return std::nullopt;
    if (rename_no_replace(r.backup(), r.temporary()) != 0)
        return in_place::rename_failed_line(r.input(), r.backup(), e, r.backup(),
                                            in_place::still_in(r.input()));
    r.done.converted_at_backup = false;
    return std::nullopt;
}

// The order without the exchange, from its last check: the backup is a
// link already, or is made now as a copy from the descriptor (converted
// text that took the backup name first goes back to the temporary name);
// then, after the sync and a last check, the converted text is renamed over
// the input's name in one step. A save or removal in the moment between
// that check and the rename is replaced or put back: the host offers
// nothing narrower.
failure complete_without_exchange(replacing& r, int refused)
{
    if (failure f = move_converted_back(r, refused))
        return f;
    if (!r.done.linked) {
        const in_place_run& run = r.run;
        if (const int e = copy_to_backup(run.input_lock, r.backup(), run.input_at_open, r.done.copy);
            e == EEXIST)
            return in_place::backup_taken_line(r, taken_by::another_program, 0);
        else if (e != 0)
            return rename_to_backup_failed(r, e);
        r.done.copied = true;
    }
    sync_directory(r.run.directory);
    // The last check: both names, the input's last of all.
    if (!holds_converted(r, r.temporary())) {
        remove_backup_if_input(r);
        return in_place::temporary_lost_line(r);
    }
    if (const int checked = check_input(r); checked != 0) {
        remove_backup_if_input(r);
        return input_not_read(r, checked);
    }
    if (::rename(r.temporary().c_str(), r.input().c_str()) != 0)
        return in_place::rename_failed_line(r.temporary(), r.input(), errno, r.temporary(),
                                            in_place::in_both(r.input(), r.backup()));
    sync_directory(r.run.directory);
    return std::nullopt;
}

// An exchange that failed for a reason other than "not here": the
// converted text goes back under the temporary name where it had taken the
// backup name, and the line says which name was missing or what failed.
std::string exchange_failed(replacing& r, int e)
{
    if (failure f = move_converted_back(r, e))
        return *f;
    if (const int checked = check_input(r); checked != 0)
        return input_not_read(r, checked);
    if (!holds_converted(r, r.temporary())) {
        remove_backup_if_input(r);  // nothing takes the input's name now
        return in_place::temporary_lost_line(r);
    }
    if (r.done.linked)
        return in_place::rename_failed_line(r.temporary(), r.input(), e, r.temporary(),
                                            in_place::in_both(r.input(), r.backup()));
    return rename_to_backup_failed(r, e);
}

// What came out under the converted name is not the file read. The names
// are exchanged back (and once more where the converted text is not under
// the converted name then), the backup link removed where it now leads to
// the file under the input's name, and the run ends as after a changed
// input (look_errno: the look at what came out failed so).
std::string undo_exchange(replacing& r, const std::string& converted, int look_errno)
{
    int e = exchange_names(converted, r.input());
    sync_directory(r.run.directory);
    if (e == 0 && !holds_converted(r, converted)) {
        e = exchange_names(converted, r.input());
        sync_directory(r.run.directory);
    }
    remove_backup_if_input(r);
    if (e != 0 && holds_converted(r, r.input()))
        return in_place::undo_failed_line(r, converted, e);
    return in_place::input_changed_line(r, look_errno);
}

// Where the host exchanges names: the exchange, the check of what came out
// under the converted name and its undo.
failure exchange_and_check(replacing& r)
{
    const std::string& converted = r.done.converted_at_backup ? r.backup() : r.temporary();
    if (const int e = exchange_names(converted, r.input()); e != 0) {
        if (unsupported_here(e))
            return complete_without_exchange(r, e);
        return exchange_failed(r, e);
    }
    struct stat out;
    if (::stat(converted.c_str(), &out) != 0)
        return undo_exchange(r, converted, errno == ENOENT || errno == ENOTDIR ? 0 : errno);
    if (!is_file_read(r, out))
        return undo_exchange(r, converted, 0);
    // The file read came out: where it was linked, the temporary name is a
    // second name of the backup now.
    if (r.done.linked && ::unlink(r.temporary().c_str()) != 0 && errno != ENOENT)
        return in_place::second_name_left_line(r, errno);
    sync_directory(r.run.directory);
    return std::nullopt;
}

// The steps in their order, up to the first that fails.
failure replace(replacing& r)
{
    failure f = check_backup_name(r);
    if (!f)
        f = check_nothing_changed(r);
    if (!f)
        f = free_backup_name(r);
    if (!f)
        f = make_backup_link(r);
    if (f)
        return f;
    sync_directory(r.run.directory);
    if constexpr (host_can_exchange)
        return exchange_and_check(r);
    else
        return complete_without_exchange(r, 0);
}

}  // namespace

replacement_result replace_keeping_backup(const in_place_run& run)
{
    if (!run.active)
        return {replaced::nothing_to_do, {}};  // converted to the device itself
    replacing r{run};
    if (failure f = replace(r))
        return {replaced::failed, std::move(*f)};
    return {replaced::in_place, {}};
}

}  // namespace runtime
