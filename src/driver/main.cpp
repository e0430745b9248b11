// The main routine of kaldor and temp: banner, file names from the command
// line, the conversion loop, and the in-place replacement with a backup.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "convert/convert_line.hpp"
#include "runtime/errors.hpp"
#include "runtime/files.hpp"
#include "runtime/line_reader.hpp"
#include "runtime/console.hpp"
#include "runtime/program.hpp"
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

// The one line on standard error for a failed replacement: which rename
// failed and where both texts are now.
void report_failed_replacement(const runtime::replace_result& r, const std::string& input,
                               const std::string& temporary, const std::string& backup)
{
    const std::string in = runtime::host_path_of(input);
    const std::string tmp = runtime::host_path_of(temporary);
    const std::string bak = runtime::host_path_of(backup);
    std::string line = program_name;
    if (r.failed == runtime::replace_result::backup_failed) {
        line += ": rename of " + in + " to " + bak + " failed (" + std::strerror(r.sys) +
                "); the converted text is in " + tmp + " and the former text is still in " + in;
    } else {
        line += ": rename of " + tmp + " to " + in + " failed (" + std::strerror(r.sys) +
                "); the converted text is in " + tmp + " and the former text is in ";
        if (r.original_missing)
            line += bak + " only";
        else if (r.backup_made)
            line += in + " and " + bak;
        else
            line += in;
    }
    line += '\n';
    runtime::console_flush();
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv)
{
    runtime::start_program(module_name);
    runtime::print_line("KALDOR Plaintext Converer, Version 1.0");

    std::string tail = runtime::command_tail(argc, argv);
    text::trim_char(tail, ' ');
    if (tail.empty()) {
        print_usage();
        runtime::end_program(0);
    }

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
    const bool in_place = output_name == input_name && output_ext == "$$$";

    const std::string input_file = input_name + "." + input_ext;
    const std::string output_file = output_name + "." + output_ext;

    if (!runtime::open_for_reading(input_channel, input_file).ok()) {
        runtime::print_line(input_file + " not found");
        runtime::end_program(1);
    }
    runtime::open_for_writing(output_channel, output_file,
                              in_place ? runtime::write_kind::temporary : runtime::write_kind::normal);
    if (in_place)
        runtime::copy_permissions(input_channel, output_channel);

    // The converted line is built in room that only ever grows, so that no
    // line costs an allocation. The line read is followed by the slack the
    // converter reads past a line.
    static_assert(runtime::line_slack >= convert::input_slack);
    std::string room;
    std::string_view read;
    while (runtime::read_next_line(input_channel, read)) {
        if (room.size() < convert::result_room(read.size()))
            room.resize(convert::result_room(read.size()));
        std::size_t length = 0;
        bool breaks = false;
        const std::size_t needed = convert::convert_padded<rules>(read, room.data(), length, breaks);
        const std::string_view line(room.data(), length);
        if (needed > runtime::string_space_left())
            runtime::fatal(runtime::error::out_of_string_space, runtime::operation::string_space,
                           input_channel);
        if (breaks)
            runtime::print_line(line);
        else
            runtime::print_unbroken_line(line);
        runtime::write_line(output_channel, line);
    }

    runtime::close_channel(input_channel);
    if (in_place)
        runtime::sync_channel(output_channel);
    runtime::close_channel(output_channel);

    if (in_place) {
        const std::string backup_file = input_name + ".BAK";
        // An input named like its own backup is never deleted as "the old
        // backup"; the backup step then finds the name taken.
        if (!runtime::same_file(input_file, backup_file))
            runtime::delete_file(backup_file);
        const runtime::replace_result r =
            runtime::replace_keeping_backup(input_file, output_file, backup_file);
        if (r.failed != runtime::replace_result::done) {
            report_failed_replacement(r, input_file, output_file, backup_file);
            runtime::end_program(1);
        }
    }
    runtime::end_program(0);
}
