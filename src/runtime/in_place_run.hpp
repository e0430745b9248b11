// What the open of an in-place run hands to its replacement: the host files
// found and opened, and the descriptors that keep their locks. Shared by
// in_place.cpp (the open), replacement.cpp (the order of the replacement)
// and replacement_lines.cpp (the line on standard error where it cannot be
// completed).
#pragma once

#include <string>

#include <sys/stat.h>

#include "runtime/file_id.hpp"
#include "runtime/in_place.hpp"

namespace runtime::in_place {

struct replacement {
    bool active = false;  // an in-place run on a host file
    in_place_names names;
    struct stat input_at_open {};  // the input as the run read it
    file_id temporary_id;
    std::string directory;    // where all three names are, for its sync
    // The input opened once more: it holds the input's lock, and the backup
    // is linked or copied from it, so that the backup is the file the run
    // read whatever the input's name leads to by then.
    int input_lock = -1;
    int temporary_lock = -1;  // a second descriptor of the temporary file, keeping its lock
};

extern replacement run;

// Makes the backup a copy of the file open on from (the file read, whose
// state at the open was original), at a new file of the name backup:
// created exclusively, given the original's bytes, owner, access and mode,
// and synced. Returns 0 or the errno, having removed a partial copy; made
// is the copy's host file.
int copy_to_backup(int from, const std::string& backup, const struct stat& original,
                   file_id& made);

// What the replacement has done so far, for the line on standard error of a
// run that cannot complete it.
struct progress {
    bool old_backup_deleted = false;
    bool linked = false;               // the file read has the backup name as a second name
    bool converted_at_backup = false;  // the converted text took the backup name (no links here)
    bool copied = false;               // the backup is a copy this run made
    file_id copy;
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

// The lines that end the run with exit status 1, written after standard
// output. Every name in them is quoted so that it can be pasted back.

// "rename of FROM to TO failed (SYS); the converted text is in CONVERTED_IN
// and the former text is FORMER" (FORMER: "still in X", "in X and Y").
[[noreturn]] void end_rename_failed(const std::string& from, const std::string& to, int sys,
                                    const std::string& converted_in, const std::string& former);
std::string still_in(const std::string& path);
std::string in_both(const std::string& a, const std::string& b);

// The backup step's line for a backup name that stays taken, with its cause
// and what resolves it; other is the other spelling found.
[[noreturn]] void end_backup_taken(taken_by cause, int sys, const std::string& other = {});

// The input's name no longer leads to the file read, unchanged (look_errno:
// the look at it failed with that errno instead): what was done and where
// the texts are now.
[[noreturn]] void end_input_changed(const progress& done, int look_errno = 0);

// The temporary name no longer leads to the file this run wrote
// (look_errno: the look at it failed with that errno instead).
[[noreturn]] void end_temporary_lost(const progress& done, int look_errno = 0);

// The exchange of the converted name and the input's could not be undone
// (sys), so the input's name holds the converted text.
[[noreturn]] void end_undo_failed(const progress& done, const std::string& converted, int sys);

// The replacement is complete, but the temporary name, a second name of the
// backup, could not be removed (sys).
[[noreturn]] void end_second_name_left(int sys);

}  // namespace runtime::in_place
