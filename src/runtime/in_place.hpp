// The in-place run: the converted text takes the input's name and the former
// text is kept under the backup name, so that the input's name always holds
// one whole text, whatever happens to the run and whatever other runs and
// programs do beside it. The run replaces only what it read and created: the
// host files found when the files were opened are carried to the
// replacement (replacement.hpp), and checked again right before anything is
// deleted, linked or renamed.
#pragma once

#include <string>
#include <string_view>

#include <sys/stat.h>

#include "runtime/file_id.hpp"
#include "runtime/host_names.hpp"

namespace runtime {

// Where the three names of an in-place run lead, found with one search of
// their directory.
struct in_place_names {
    host_file input;
    host_file temporary;
    host_file backup;
};

in_place_names locate_in_place(std::string_view input, std::string_view temporary,
                               std::string_view backup);

// What the open of an in-place run hands to its replacement: the host files
// found and opened, and the descriptors that keep their locks until the run
// ends.
struct in_place_run {
    bool active = false;  // an in-place run on a host file (not a device)
    in_place_names names;
    struct stat input_at_open {};  // the input as the run read it
    file_id temporary_id;
    std::string directory;  // where all three names are, for its sync
    // The input opened once more: it holds the input's lock, and the backup
    // is linked or copied from it, so that the backup is the file the run
    // read whatever the input's name leads to by then.
    int input_lock = -1;
    int temporary_lock = -1;  // a second descriptor of the temporary file, keeping its lock
};

// Opens the temporary file of an in-place run on output_channel, the input
// being open on input_channel. Refused before any file is touched: an input
// that is not a regular file ("Path/File access error"), an input or
// temporary file that another run holds locked ("Permission denied"), a
// name that leads to a file of the run or of its standard handles ("File
// already open"). Otherwise holds an exclusive lock on the input and on the
// temporary file until the run ends, removes a stale temporary file (one no
// run holds) without reading it, and creates the temporary file anew,
// exclusively, with the input's owner, group, permission bits and access
// control list where the host allows, or narrower bits where it does not.
// An input that is a device is converted to that device (run.active stays
// false). run is filled in for the replacement; the caller gives it fixed
// memory, since it is large for the small stack the programs run on.
void eopen_temporary(int output_channel, const in_place_names& names, int input_channel,
                     in_place_run& run);

// Makes the backup a copy of the file open on from (the file read, whose
// state at the open was original), at a new file of the name backup:
// created exclusively, given the original's bytes, owner, access and mode,
// and synced. Returns 0 or the errno, having removed a partial copy; made
// is the copy's host file.
int copy_to_backup(int from, const std::string& backup, const struct stat& original,
                   file_id& made);

}  // namespace runtime
