// The main routine of kaldor and temp: banner and file names from the
// command line, open both files, convert every line, close, and in place
// keep the former text as a backup.

#include <string>

#include "convert/convert_line.hpp"
#include "runtime/channels.hpp"
#include "runtime/console.hpp"
#include "runtime/in_place.hpp"
#include "runtime/line_reader.hpp"
#include "runtime/program.hpp"
#include "runtime/whole_blocks.hpp"
#include "text/strings.hpp"

namespace {

#if KALDOR_FULL_RULES
constexpr convert::rule_set rules = convert::rule_set::full;
constexpr const char* module_name = "KALDOR10";
constexpr const char* program_name = "kaldor";
#else
constexpr convert::rule_set rules = convert::rule_set::reduced;
constexpr const char* module_name = "TEMP    ";
constexpr const char* program_name = "temp";
#endif

constexpr int input_channel = 1;
constexpr int output_channel = 2;

struct file_names {
    std::string input, output, backup;
    bool in_place = false;
};

void print_usage()
{
    runtime::print_line("Usage (from DOS command prompt):");
    runtime::print_line("");
    runtime::print_line("\tA>KALDOR <input-filename> [<output-filename>]");
    runtime::print_line("");
    runtime::print_line("<Output-filename> is optional, and if omitted, writes");
    runtime::print_line("the output to the input filename, renaming the orig-");
    runtime::print_line("to filetype BAK.");
}

// The file names from the command tail: the first word is the input, the
// second the output; without a second word the output is NAME.$$$ and the
// run is in place.
file_names names_from(const std::string& tail)
{
    const std::string word1 = text::field_of(tail, 1, ' ');
    const std::string word2 = text::field_of(tail, 2, ' ');
    const std::string input_name = text::field_of(word1, 1, '.');
    const std::string input_ext = text::field_of(word1, 2, '.');
    std::string output_name = text::field_of(word2, 1, '.');
    std::string output_ext = text::field_of(word2, 2, '.');
    if (output_name.empty() && output_ext.empty()) {
        output_name = input_name;
        output_ext = "$$$";
    }
    file_names n;
    n.input = input_name + "." + input_ext;
    n.output = output_name + "." + output_ext;
    n.backup = input_name + ".BAK";
    n.in_place = output_name == input_name && output_ext == "$$$";
    return n;
}

// Converts every line of the input, shows it and writes it to the output.
// Where it can, the lines of a whole block are converted at once into the
// output's block; a line that must be read on its own (see convert_lines)
// goes the way of a single line, which gives the same bytes.
void convert_every_line()
{
    // The line read is followed by the slack the converter reads past a
    // line. The converted line is built where the output keeps it, so that
    // it is written once; the console echo is taken from there too.
    static_assert(runtime::line_slack >= convert::input_slack);
    const bool whole_blocks = runtime::start_whole_blocks(input_channel, output_channel);
    // A line of at most this many bytes always fits in the string memory:
    // its result is at most five times it, and the trimmed line, its copy
    // and the old and new result side by side are at most twelve times it.
    const std::size_t longest = runtime::string_space_left() / 12;
    std::string_view read;
    for (;;) {
        while (whole_blocks) {
            std::string_view text = runtime::unread_in_block(input_channel);
            const runtime::block_room room = runtime::room_in_block(output_channel);
            const std::size_t fits = (room.size - convert::result_room(0)) / 5;
            if (text.size() > fits)
                text = text.substr(0, fits);
            if (text.empty())
                break;
            const convert::lines_converted done =
                convert::convert_lines<rules>(text, room.at, room.until_full, longest);
            runtime::take_from_block(input_channel, done.consumed);
            runtime::eshow_and_write_lines(output_channel, done.produced);
            if (done.stopped && done.consumed == 0)
                break;
        }
        if (!runtime::eread_line(input_channel, read))
            break;
        char* room = runtime::eroom_for_line(output_channel, convert::result_room(read.size()));
        const convert::converted converted = convert::convert_line<rules>(read, room);
        if (converted.memory > runtime::string_space_left())
            runtime::fatal(runtime::error::out_of_string_space, runtime::operation::string_space,
                           input_channel);
        runtime::eshow_and_write_line(output_channel, converted.length, converted.breaks);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    runtime::start_program(module_name, program_name, runtime::close_all_files);

    // Banner and names.
    runtime::print_line("KALDOR Plaintext Converer, Version 1.0");
    std::string tail = runtime::command_tail(argc, argv);
    text::trim_char(tail, ' ');
    if (tail.empty()) {
        print_usage();
        runtime::end_program(0);
    }
    const file_names files = names_from(tail);

    // Open both files.
    // In place, the three names are found with one read of their directory.
    const runtime::in_place_names in_place =
        files.in_place ? runtime::locate_in_place(files.input, files.output, files.backup)
                       : runtime::in_place_names{runtime::locate(files.input), {}, {}};
    if (!runtime::open_located_for_reading(input_channel, in_place.input).ok()) {
        runtime::print_line(files.input + " not found");
        runtime::end_program(1);
    }
    if (files.in_place)
        runtime::eopen_temporary(output_channel, in_place, input_channel);
    else
        runtime::eopen_for_writing(output_channel, files.output,
                                   runtime::creation_mode_like(input_channel));

    // Convert every line.
    convert_every_line();

    // Close.
    runtime::eclose_channel(input_channel);
    if (files.in_place)
        runtime::esync_channel(output_channel);
    runtime::eclose_channel(output_channel);

    // Replace in place.
    if (files.in_place)
        runtime::ereplace_keeping_backup();
    runtime::end_program(0);
}
