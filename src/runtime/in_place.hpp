// The in-place run: the converted text takes the input's name and the former
// text is kept under the backup name, so that the input's name always holds
// one whole text, whatever happens to the run and whatever other runs and
// programs do beside it. The run replaces only what it read and created: the
// host files found when the files were opened are carried to the
// replacement, and checked again right before anything is deleted, linked
// or renamed.
#pragma once

#include <string_view>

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
// An input that is a device is converted to that device.
void eopen_temporary(int output_channel, const in_place_names& names, int input_channel);

// After both channels are closed and the temporary file is synced: checks
// that the temporary name still leads to the file this run wrote and the
// input's name to the file it read, unchanged; deletes the old backup
// (never when it is the input itself), keeps the input under the backup
// name and puts the temporary file in its place. When a check or a step
// fails, one line on standard error says what and where both texts are,
// and the run ends with exit status 1. Nothing to do for a device.
void ereplace_keeping_backup();

}  // namespace runtime
