// The lines on standard error of an in-place run whose replacement cannot be
// completed (the text after "PROGRAM: "): what failed, what was done, and
// where both texts are. Each clause is worked out from what the names lead
// to when the line is made, right before it is written, so that each word of
// it is true. Every name in them is quoted so that it can be pasted back.
#pragma once

#include <string>

#include "runtime/file_id.hpp"
#include "runtime/in_place.hpp"

namespace runtime::in_place {

// What the replacement has done so far.
struct progress {
    bool old_backup_deleted = false;
    bool linked = false;               // the file read has the backup name as a second name
    bool converted_at_backup = false;  // the converted text took the backup name (no links here)
    bool copied = false;               // the backup is a copy this run made
    file_id copy;
};

// The replacement under way: the run's files and what was done to them.
struct replacing {
    const in_place_run& run;
    progress done{};

    const std::string& input() const { return run.names.input.host; }
    const std::string& temporary() const { return run.names.temporary.host; }
    const std::string& backup() const { return run.names.backup.host; }
};

// Why the backup name stays taken, in the order the causes are looked for.
enum class taken_by {
    input_itself,         // the backup name leads to the input, its only name
    other_name_of_input,  // a second name of the input (a run killed between its link and its rename)
    read_only_own,        // a read-only old backup of the user's
    read_only_other,      // a read-only old backup of another user's
    directory,
    file_of_run,          // a file open in the run or behind a standard handle
    not_deleted,          // the host refused the delete (sys says why)
    other_spelling,       // another spelling of the name is there
    another_program,      // the name was free at the look and taken at the act
};

// "rename of FROM to TO failed (SYS); the converted text is in CONVERTED_IN
// and the former text is FORMER" (FORMER: "still in X", "in X and Y").
std::string rename_failed_line(const std::string& from, const std::string& to, int sys,
                               const std::string& converted_in, const std::string& former);
std::string still_in(const std::string& path);
std::string in_both(const std::string& a, const std::string& b);

// The backup step's line for a backup name that stays taken, with its cause
// and what resolves it; other is the other spelling found.
std::string backup_taken_line(const replacing& r, taken_by cause, int sys,
                              const std::string& other = {});

// The input's name no longer leads to the file read, unchanged (look_errno:
// the look at it failed with that errno instead): what was done and where
// the texts are now.
std::string input_changed_line(const replacing& r, int look_errno = 0);

// The temporary name no longer leads to the file this run wrote
// (look_errno: the look at it failed with that errno instead).
std::string temporary_lost_line(const replacing& r, int look_errno = 0);

// The exchange of the converted name and the input's could not be undone
// (sys), so the input's name holds the converted text.
std::string undo_failed_line(const replacing& r, const std::string& converted, int sys);

// The replacement is complete, but the temporary name, a second name of the
// backup, could not be removed (sys).
std::string second_name_left_line(const replacing& r, int sys);

}  // namespace runtime::in_place
