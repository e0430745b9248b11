// The driver's loop over the lines of a text, shared by the programs
// (main.cpp, over the run's channels) and by the tests' model of a run
// (tests/reference/as_program.hpp, over a text in memory), so that the
// tests hold the very loop the programs run.
//
// Where it can, the lines of a whole block are converted at once into the
// output's block; a line that must be read on its own (see convert_lines)
// goes the way of a single line, which gives the same bytes.
#pragma once

#include <cstddef>
#include <string_view>

#include "convert/convert_line.hpp"

namespace driver {

// Converts every line of the input into the output. io is where the lines
// come from and go to:
//
//   std::string_view unread()   the unread bytes of the input's block from
//                               the start of a line on, or empty; input_slack
//                               readable bytes follow them
//   void take(std::size_t n)    takes n bytes of whole lines from them
//   room()                      the room in the output's block: at, size (the
//                               bytes there) and until_full (the bytes that
//                               make the block full)
//   void show_and_write_lines(std::size_t length, const convert::line_feeds&)
//                               shows and keeps the lines put in that room
//   bool read_line(std::string_view& line)
//                               the next line on its own; false at the end
//                               (or where a line too long stops the run)
//   char* room_for_line(std::size_t size)
//   void show_and_write_line(const convert::converted&)
//                               shows and keeps the line put in that room
//   void out_of_string_space()  a line's conversion does not fit in the
//                               string memory: the run stops there
//
// whole_blocks: the block walk may be taken (its echo is the bytes of the
// output's block). string_space is the string memory a line may take.
template <convert::rule_set Rules, class Io>
void convert_every_line(Io& io, bool whole_blocks, std::size_t string_space,
                        convert::line_feeds& feeds, convert::path how = convert::path::fastest)
{
    // A line of at most this many bytes always fits in the string memory:
    // its result is at most five times it, and the trimmed line, its copy
    // and the old and new result side by side are at most twelve times it.
    const std::size_t longest = string_space / 12;
    std::string_view line;
    for (;;) {
        while (whole_blocks) {
            std::string_view text = io.unread();
            const auto room = io.room();
            const std::size_t fits = (room.size - convert::result_room(0)) / 5;
            if (text.size() > fits)
                text = text.substr(0, fits);
            if (text.empty())
                break;
            const convert::lines_converted done =
                convert::convert_lines<Rules>(text, room.at, room.until_full, longest, feeds, how);
            io.take(done.consumed);
            io.show_and_write_lines(done.produced, feeds);
            // A walk that stopped did so at the start of a line for the
            // per-line path, or of one that goes on past the text: that
            // line goes to the per-line path at once (a new walk would stop
            // at it again).
            if (done.stopped)
                break;
        }
        if (!io.read_line(line))
            return;
        char* out = io.room_for_line(convert::result_room(line.size()));
        const convert::converted converted = convert::convert_line<Rules>(line, out, how);
        if (converted.memory > string_space) {
            io.out_of_string_space();
            return;
        }
        io.show_and_write_line(converted);
    }
}

}  // namespace driver
