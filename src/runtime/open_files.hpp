// Opening the files of a run on their channels: which host file each name
// leads to, and every refusal that keeps the run from a file it must not
// touch (a file of the run or of its standard handles, a read-only or
// planted output, another run's lock).
#pragma once

#include <string_view>

#include <sys/types.h>

#include "runtime/errors.hpp"
#include "runtime/file_id.hpp"
#include "runtime/host_names.hpp"

namespace runtime {

struct status {
    error err = error::none;
    int sys = 0;  // the host's errno, 0 when the refusal is our own
    bool ok() const { return err == error::none; }
};

// The permission bits of a file the run creates, before the umask.
struct creation_mode {
    mode_t bits = 0666;
};

// For a new file made from the file open on channel: its permission bits,
// with no group or other bits where it has an access control list (its
// group bits are then the list's mask); 0666 for a device.
creation_mode creation_mode_like(int channel);

// Opens the host file or device f for reading; a refusal is returned
// (the input " not found"), except that memory refused ends the run.
status eopen_for_reading(int channel, const host_file& f);

// Opens the output: a missing file is created with mode's bits less the
// umask, an existing one emptied once the run holds its lock. Refused before
// anything changes: a file open in the run or behind a standard handle
// ("File already open"), a read-only file or one planted in a shared sticky
// directory by another user ("Path/File access error"), a file that another
// run or program holds locked ("Permission denied").
void eopen_for_writing(int channel, std::string_view name, const creation_mode& mode = {});
void eopen_located_for_writing(int channel, const host_file& f, const creation_mode& mode = {});

// Standard input and output are files of the run: true when id is the
// regular file behind standard output, or behind standard input while CON
// is read.
bool is_file_of_standard_handles(const file_id& id);

// Takes the memory of an output channel before its file is created.
void eprepare_output(int channel);

// Puts a host file that the caller opened for writing on the channel, which
// then owns the descriptor.
void eattach_output(int channel, int fd, const file_id& id);

}  // namespace runtime
