// The line on standard error of an in-place run whose replacement cannot be
// completed: what failed, what was done, and where both texts are. Every
// clause is worked out from what the names lead to when the line is
// written, so that each word of it is true.

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "runtime/console.hpp"
#include "runtime/host_io.hpp"
#include "runtime/in_place_run.hpp"
#include "runtime/program.hpp"
#include "text/strings.hpp"

namespace runtime::in_place {
namespace {

std::string q(const std::string& path) { return text::shell_quoted(path); }

const std::string& input() { return run.names.input.host; }
const std::string& temporary() { return run.names.temporary.host; }
const std::string& backup() { return run.names.backup.host; }

[[noreturn]] void end_with_line(const std::string& what)
{
    const std::string line = program_name() + ": " + what + '\n';
    console_flush();
    write_all(STDERR_FILENO, line);
    end_program(1);
}

bool leads_to(const std::string& path, const file_id& id)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && id_of(st) == id;
}

bool present(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Where the converted text is now, and a file of another program's that
// the exchange and its undo left under the temporary name.
std::string converted_clause()
{
    std::string clause = "; the converted text was not kept";
    for (const std::string* name : {&temporary(), &backup()})
        if (leads_to(*name, run.temporary_id)) {
            clause = "; the text converted from what was read is in " + q(*name);
            break;
        }
    struct stat st;
    if (::lstat(temporary().c_str(), &st) == 0 && id_of(st) != run.temporary_id &&
        !leads_to(temporary(), id_of(run.input_at_open)))
        clause += "; the file another program had put under " + q(input()) + " is in " +
                  q(temporary());
    return clause;
}

// What the backup name holds that this run put there, and the old backup
// it deleted.
std::string backup_clause(const progress& done)
{
    const file_id read = id_of(run.input_at_open);
    std::string clause;
    if (done.linked && leads_to(backup(), read))
        clause = leads_to(input(), read)
                     ? "; " + q(backup()) + " is another name of " + q(input())
                     : "; the file read is kept in " + q(backup());
    else if (done.copied && leads_to(backup(), done.copy))
        clause = "; a copy of the file read is in " + q(backup());
    if (done.old_backup_deleted)
        clause += clause.empty() ? "; the old backup " + q(backup()) + " was deleted"
                                 : ", in place of the old backup";
    return clause;
}

std::string cause_of(taken_by cause, int sys, const std::string& other)
{
    const std::string bak = q(backup());
    switch (cause) {
    case taken_by::input_itself:
        return bak + " is the input file itself, so the backup cannot take that name; convert it "
                     "to a file of another name instead";
    case taken_by::other_name_of_input:
        return bak + " is another name of " + q(input()) +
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

void end_rename_failed(const std::string& from, const std::string& to, int sys,
                       const std::string& converted_in, const std::string& former)
{
    end_with_line("rename of " + q(from) + " to " + q(to) + " failed (" + std::strerror(sys) +
                  "); the converted text is in " + q(converted_in) + " and the former text is " +
                  former);
}

void end_backup_taken(taken_by cause, int sys, const std::string& other)
{
    end_with_line("rename of " + q(input()) + " to " + q(backup()) + " failed (" +
                  std::strerror(EEXIST) + "); the converted text is in " + q(temporary()) +
                  " and the former text is " + still_in(input()) + "; " +
                  cause_of(cause, sys, other));
}

void end_input_changed(const progress& done, int look_errno)
{
    std::string line = q(input());
    if (look_errno != 0)
        line += std::string(" could not be looked at (") + std::strerror(look_errno) + ")";
    else
        line += " changed during the run (another program wrote, replaced or removed it)";
    end_with_line(line + ", so it was left as it is" + converted_clause() + backup_clause(done));
}

void end_temporary_lost(const progress& done, int look_errno)
{
    if (look_errno != 0)
        end_with_line(q(temporary()) + " could not be looked at (" + std::strerror(look_errno) +
                      "), so " + q(input()) + " was left as it is; the converted text may still be "
                      "in " + q(temporary()) + backup_clause(done));
    end_with_line(q(temporary()) +
                  " is no longer this run's temporary file (another run or program replaced or "
                  "removed it), so " + q(input()) +
                  " was left as it is and the converted text was not kept" + backup_clause(done));
}

void end_undo_failed(const progress& done, const std::string& converted, int sys)
{
    std::string line = q(input()) +
                       " changed during the run (another program wrote, replaced or removed it), "
                       "and the exchange that put the converted text under its name could not be "
                       "undone (" + std::strerror(sys) + "); the converted text is in " +
                       q(input());
    if (present(converted))
        line += "; the file that had that name is in " + q(converted);
    end_with_line(line + backup_clause(done));
}

void end_second_name_left(int sys)
{
    end_with_line("removal of " + q(temporary()) + " failed (" + std::strerror(sys) +
                  "); the converted text is in " + q(input()) + " and the former text is in " +
                  q(backup()) + "; " + q(temporary()) + " is another name of " + q(backup()) +
                  " and may be removed: rm " + q(temporary()));
}

}  // namespace runtime::in_place
