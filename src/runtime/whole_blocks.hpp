// Whole blocks: the lines of the input's block converted at once into the
// output's block, for the driver's loop. Where a line must be read on its
// own, the driver reads it with eread_line and writes it as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace runtime {

// True when the lines of input can go to output a block at a time: output
// is a host file and standard output, if it echoes, is not the screen (the
// echo of the converted lines is then their bytes). From then on the input's
// lines are not split ahead.
bool start_whole_blocks(int input, int output);

// The unread bytes of the input's block from the start of a line on, or
// empty (see reader_unread); line_slack readable bytes follow them.
std::string_view unread_in_block(int input);

// Takes that many bytes of whole lines from unread_in_block.
void take_from_block(int input, std::size_t bytes);

// The room in the output's block: where the lines go, how many bytes fit,
// and how many make the block full (the block is then written out, as when
// its lines come one at a time).
struct block_room {
    char* at = nullptr;
    std::size_t size = 0;
    std::size_t until_full = 0;
};
block_room room_in_block(int output);

// Shows the lines of length bytes that the caller put in the room on the
// console and keeps them in the block; a full block is written out. The
// count at line_feeds are the offsets, in order, of the line feeds inside
// the lines, which the echo shows as line ends (see echo_kept_lines).
void eshow_and_write_lines(int output, std::size_t length, const std::uint32_t* line_feeds,
                           std::size_t count);

}  // namespace runtime
