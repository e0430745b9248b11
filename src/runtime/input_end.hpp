// The end of the input, looked at once its last line is read, for the
// warnings of a run that succeeds.
#pragma once

#include <cstdint>

namespace runtime {

// What the end of the input on a channel shows, for the warnings of a run
// that succeeds; all false for a terminal, NUL or a channel not open for
// reading.
struct input_end {
    bool console = false;         // the input is CON
    bool unix_line_ends = false;  // the text held line feeds and not one carriage return
    // A Ctrl-Z ended the text, and a byte other than a carriage return,
    // line feed, NUL or Ctrl-Z follows it (within 64 KiB).
    bool text_after_ctrl_z = false;
    std::uint64_t ctrl_z_at = 0;    // its offset from the start of the input
    bool counted = false;           // a regular file: bytes_after is known
    std::uint64_t bytes_after = 0;  // the bytes after the Ctrl-Z
};

// Looks at the end of the input once its last line is read: only what was
// read, and from a regular file opened by name up to 64 KiB after a Ctrl-Z
// again (pread). Standard input is never read further.
input_end look_at_input_end(int channel);

}  // namespace runtime
