// The replacement of an in-place run, once both channels are closed and the
// temporary file is synced: it returns what happened, and the caller ends
// the run.
#pragma once

#include <string>

#include "runtime/in_place.hpp"

namespace runtime {

enum class replaced {
    in_place,       // the converted text has the input's name, the former the backup's
    nothing_to_do,  // the input was a device, converted to itself
    failed,         // nothing or not all was done: see the line
};

struct replacement_result {
    replaced what = replaced::nothing_to_do;
    // Where it failed: the line on standard error (after "PROGRAM: ") that
    // says what failed, what was done and where both texts are.
    std::string line;
};

// Checks that the temporary name still leads to the file this run wrote and
// the input's name to the file it read, unchanged; deletes the old backup
// (never when it is the input itself), keeps the input under the backup
// name and puts the temporary file in its place. Stops at the first check
// or step that fails, with the line that says so.
replacement_result replace_keeping_backup(const in_place_run& run);

}  // namespace runtime
