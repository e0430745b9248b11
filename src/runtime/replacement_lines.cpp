/*
 * Words the messages for a replacement that stopped or was left incomplete, and changes nothing on
 * disk. Where another program may have moved things, the clause builders look the names up afresh
 * while the line is built, and consult the progress record for what the disk alone cannot tell,
 * such as an old backup already deleted. The other lines state the places their callers vouch for.
 * Each clause brings its own leading "; " or is empty, so clauses can be appended without further
 * checks.
 */
#include "runtime/replacement_lines.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "text/strings.hpp"

namespace runtime::in_place {
namespace {

std::string q(const std::string& path) { return text::shell_quoted(path); }

// Follows symbolic links, so a link to the file counts as a match; a look that fails counts as no
// match.
bool leads_to(const std::string& path, const file_id& id)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && id_of(st) == id;
}

// Looks at the entry itself, so a symbolic link whose target is gone still counts as present.
bool present(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Where the converted text is now, and a file of another program's that
// the exchange and its undo left under the temporary name.
std::string converted_clause(const replacing& r)
{
    const in_place_run& run = r.run;
    std::string clause = "; the converted text was not kept";
    // The converted text may have been moved to the backup name for the exchange, so both names
    // are tried, and the first that leads to it is reported. With no match the "not kept" wording
    // stands.
    for (const std::string* name : {&r.temporary(), &r.backup()})
        if (leads_to(*name, run.temporary_id)) {
            clause = "; the text converted from what was read is in " + q(*name);
            break;
        }
    struct stat st;
    // An entry here that is neither the converted text nor the file read came from elsewhere: for
    // instance, a save that the exchange brought out from under the input's name and that could
    // not be put back.
    if (::lstat(r.temporary().c_str(), &st) == 0 && id_of(st) != run.temporary_id &&
        !leads_to(r.temporary(), id_of(run.input_at_open)))
        clause += "; the file another program had put under " + q(r.input()) + " is in " +
                  q(r.temporary());
    return clause;
}

// What the backup name holds that this run put there, and the old backup
// it deleted.
std::string backup_clause(const replacing& r)
{
    const progress& done = r.done;
    const file_id read = id_of(r.run.input_at_open);
    std::string clause;
    // The flag alone is not enough, since the name may have been taken over since. When the
    // input's name leads to the same file too, the backup is no separate copy, and the wording
    // says so. A copy has an id of its own, hence the comparison with done.copy below.
    if (done.linked && leads_to(r.backup(), read))
        clause = leads_to(r.input(), read)
                     ? "; " + q(r.backup()) + " is another name of " + q(r.input())
                     : "; the file read is kept in " + q(r.backup());
    else if (done.copied && leads_to(r.backup(), done.copy))
        clause = "; a copy of the file read is in " + q(r.backup());
    // The deletion is a clause of its own when nothing took the old backup's place; otherwise it
    // completes the clause before it, as in "; a copy of the file read is in B, in place of the
    // old backup".
    if (done.old_backup_deleted)
        clause += clause.empty() ? "; the old backup " + q(r.backup()) + " was deleted"
                                 : ", in place of the old backup";
    return clause;
}

// sys is read for not_deleted alone, and other for other_spelling alone.
std::string cause_of(const replacing& r, taken_by cause, int sys, const std::string& other)
{
    const std::string bak = q(r.backup());
    switch (cause) {
    case taken_by::input_itself:
        return bak + " is the input file itself, so the backup cannot take that name; convert it "
                     "to a file of another name instead";
    case taken_by::other_name_of_input:
        return bak + " is another name of " + q(r.input()) +
               "; remove that name and run again: rm " + bak;
    case taken_by::read_only_own:
        return bak + " is read-only, so it was not deleted; make it writable and run again: "
                     "chmod u+w " + bak;
    case taken_by::read_only_other:
        return bak + " is read-only and another user's, so it was not deleted; remove it and "
                     "run again: rm -f " + bak;
    case taken_by::directory: return bak + " is a directory, which is never deleted as a backup";
    case taken_by::file_of_run:
        return bak + " is open in this run (the file behind standard input or output), so it "
                     "was not deleted";
    case taken_by::not_deleted:
        return bak + " could not be deleted (" + std::strerror(sys) + ")";
    case taken_by::other_spelling:
        return q(other) + " is there too, and on DOS it is the same name as " + bak +
               "; rename or remove it and run again";
    case taken_by::another_program:
        return "another program took the name " + bak + " during the run; run again";
    }
    return {};
}

}  // namespace

std::string still_in(const std::string& path) { return "still in " + q(path); }

std::string in_both(const std::string& a, const std::string& b) { return "in " + q(a) + " and " + q(b); }

// converted_in is a bare path, quoted here; former is a finished phrase from still_in or in_both,
// already quoted.
std::string rename_failed_line(const std::string& from, const std::string& to, int sys,
                               const std::string& converted_in, const std::string& former)
{
    return "rename of " + q(from) + " to " + q(to) + " failed (" + std::strerror(sys) +
           "); the converted text is in " + q(converted_in) + " and the former text is " + former;
}

std::string backup_taken_line(const replacing& r, taken_by cause, int sys, const std::string& other)
{
    // The reason in parentheses is EEXIST whatever the cause; sys goes to cause_of. The converted
    // text must be under the temporary name when this is called, so it has to be moved back first
    // if it had taken the backup name.
    return "rename of " + q(r.input()) + " to " + q(r.backup()) + " failed (" +
           std::strerror(EEXIST) + "); the converted text is in " + q(r.temporary()) +
           " and the former text is " + still_in(r.input()) + "; " + cause_of(r, cause, sys, other);
}

std::string input_changed_line(const replacing& r, int look_errno)
{
    // A look_errno of 0 also covers a name that was not found: callers turn ENOENT and ENOTDIR
    // into 0, which gives the "changed" wording.
    std::string line = q(r.input());
    if (look_errno != 0)
        line += std::string(" could not be looked at (") + std::strerror(look_errno) + ")";
    else
        line += " changed during the run (another program wrote, replaced or removed it)";
    return line + ", so it was left as it is" + converted_clause(r) + backup_clause(r);
}

std::string temporary_lost_line(const replacing& r, int look_errno)
{
    // A failed look proves nothing about the file, so the text is said to be possibly still there;
    // with 0 the name is known to lead elsewhere or nowhere.
    if (look_errno != 0)
        return q(r.temporary()) + " could not be looked at (" + std::strerror(look_errno) +
               "), so " + q(r.input()) + " was left as it is; the converted text may still be "
               "in " + q(r.temporary()) + backup_clause(r);
    return q(r.temporary()) +
           " is no longer this run's temporary file (another run or program replaced or "
           "removed it), so " + q(r.input()) +
           " was left as it is and the converted text was not kept" + backup_clause(r);
}

std::string undo_failed_line(const replacing& r, const std::string& converted, int sys)
{
    std::string line = q(r.input()) +
                       " changed during the run (another program wrote, replaced or removed it), "
                       "and the exchange that put the converted text under its name could not be "
                       "undone (" + std::strerror(sys) + "); the converted text is in " +
                       q(r.input());
    // converted is the name used in the exchange, temporary or backup. It may be empty by now, and
    // then no place is claimed for the other file.
    if (present(converted))
        line += "; the file that had that name is in " + q(converted);
    return line + backup_clause(r);
}

std::string second_name_left_line(const replacing& r, int sys)
{
    // Both texts are already in their final places here. The backup was made as a link, so after
    // the exchange the temporary name leads to that same file, and removing it drops just a name.
    return "removal of " + q(r.temporary()) + " failed (" + std::strerror(sys) +
           "); the converted text is in " + q(r.input()) + " and the former text is in " +
           q(r.backup()) + "; " + q(r.temporary()) + " is another name of " + q(r.backup()) +
           " and may be removed: rm " + q(r.temporary());
}

}  // namespace runtime::in_place
