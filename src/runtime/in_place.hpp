// The in-place run: the converted text takes the input's name and the former
// text is kept under the backup name, so that the input's name always holds
// one whole text, whatever happens to the run.
//
// Naming: a function whose name starts with "e" ends the run when it fails.
#pragma once

#include <string_view>

namespace runtime {

// Opens the temporary file of an in-place run on output_channel, the input
// being open on input_channel. Holds an exclusive lock on the input until
// the run ends, removes a stale temporary file of any kind without opening
// it, and creates the temporary file anew, exclusively, with the input's
// owner, group and permission bits where the host allows. A second in-place
// run on the same input gets "Permission denied".
void eopen_temporary(int output_channel, std::string_view temporary, int input_channel,
                     std::string_view input);

// After both channels are closed: deletes the old backup (never when it is
// the input itself), keeps the input under the backup name and puts the
// temporary file in its place. When a step fails, one line on standard error
// says which and where both texts are, and the run ends with exit status 1.
// An input that is a device has nothing to replace.
void ereplace_keeping_backup(std::string_view input, std::string_view temporary,
                             std::string_view backup);

}  // namespace runtime
