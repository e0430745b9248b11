// The main routine of kaldor and temp: banner and file names from the
// command line, open both files, convert every line, close, and in place
// keep the former text as a backup.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "convert/convert_line.hpp"
#include "driver/convert_loop.hpp"
#include "driver/messages.hpp"
#include "runtime/channels.hpp"
#include "runtime/command_line.hpp"
#include "runtime/console.hpp"
#include "runtime/host_names.hpp"
#include "runtime/in_place.hpp"
#include "runtime/input_end.hpp"
#include "runtime/line_reader.hpp"
#include "runtime/names.hpp"
#include "runtime/open_files.hpp"
#include "runtime/program.hpp"
#include "runtime/replacement.hpp"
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

// Why the input was not found, in words for a user with Unix habits: the
// host's own reason where the host refused it, what keeps a DOS name from a
// host file that is there, or that there is no such file.
std::string not_found_reason(const runtime::status& st, const std::string& name,
                             const runtime::host_file& f)
{
    if (f.directory_errno != 0)
        return std::string("the working directory cannot be found (") +
               std::strerror(f.directory_errno) + ")";
    // The host file the name would name on Unix ("\\" is a DOS separator).
    std::string host_path = name;
    for (char& c : host_path)
        if (c == '\\')
            c = '/';
    const runtime::host_entry host = runtime::host_entry_of(host_path);
    const bool there = host != runtime::host_entry::missing;
    if (there) {
        const std::string why = runtime::why_no_dos_name(name);
        if (!why.empty())
            return why;
    }
    // A directory refused where the DOS name led elsewhere (".." splits to
    // "."): the file the user named is simply not there.
    if (st.sys != 0 && st.sys != ENOENT && st.sys != ENOTDIR && (there || st.sys != EISDIR))
        return std::strerror(st.sys);
    if (host == runtime::host_entry::directory)
        return "it is a directory";
    if (st.err == runtime::error::device_unavailable)
        return "the only drive is C:";
    if (!there && st.err == runtime::error::path_file_access_error)
        return "no such file";
    if (st.err != runtime::error::path_not_found && st.err != runtime::error::bad_file_name &&
        st.err != runtime::error::none)
        return runtime::message_of(st.err);
    return "no such file";
}

// The input read again from its start, a block at a time, leaving the
// channel's own place alone: the source of the line reader that finds the
// line a report is about.
struct input_again {
    int channel;
    std::uint64_t at = 0;

    std::size_t operator()(char* buffer, std::size_t size)
    {
        const std::size_t n = runtime::read_again(channel, at, buffer, size);
        at += n;
        return n;
    }
};

// True when the conversion of line (line_slack readable bytes after it)
// needs more string memory than is left.
bool conversion_does_not_fit(std::string_view line)
{
    std::string room(convert::result_room(line.size()), '\0');
    return convert::convert_line<rules>(line, room.data()).memory > runtime::string_space_left();
}

// The line a run ended on as too long, found again from the start of the
// input by the line reader: the first line of line_limit bytes or more, or
// the first whose conversion does not fit in the string memory. Its line
// feeds are those of the part the reader keeps of a line too long. Where
// the memory to read it again is refused, the line stays unknown.
runtime::failing_line find_failing_line(int channel)
{
    if (runtime::descriptor_of(channel) < 0)
        return {};  // a device: what it gave cannot be read again
    try {
        runtime::line_reader reader;
        runtime::reader_init(reader, 64 * 1024);
        input_again source{channel};
        std::string_view line;
        for (std::size_t number = 1; !runtime::reader_at_end(reader, source); ++number) {
            const runtime::read_status read = runtime::reader_read_line(reader, source, line);
            if (read == runtime::read_status::too_long || conversion_does_not_fit(line))
                return {number, line.find('\n') != std::string_view::npos};
        }
    } catch (const std::bad_alloc&) {
    }
    return {};
}

[[noreturn]] void refuse_command_line()
{
    print_usage();
    std::string line = "one file at a time: ";
    line += program_name;
    line += " INPUT [OUTPUT]; for many files: for f in *.txt; do ";
    line += program_name;
    line += " \"$f\" </dev/null; done";
    runtime::report_failure(line);
    runtime::end_program(1);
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

// The driver loop's ways to the run's channels: the input's block and
// lines from channel 1, the output's block and lines to channel 2.
struct channel_io {
    std::string_view unread() { return runtime::unread_in_block(input_channel); }
    void take(std::size_t bytes) { runtime::take_from_block(input_channel, bytes); }
    runtime::block_room room() { return runtime::room_in_block(output_channel); }
    void show_and_write_lines(std::size_t length, const convert::line_feeds& feeds)
    {
        runtime::eshow_and_write_lines(output_channel, length, feeds.at, feeds.count);
    }
    bool read_line(std::string_view& line) { return runtime::eread_line(input_channel, line); }
    char* room_for_line(std::size_t size) { return runtime::eroom_for_line(output_channel, size); }
    void show_and_write_line(const convert::converted& c)
    {
        runtime::eshow_and_write_line(output_channel, c.length, c.breaks);
    }
    [[noreturn]] void out_of_string_space()
    {
        runtime::fatal(runtime::error::out_of_string_space, runtime::operation::string_space,
                       input_channel);
    }
};

// Converts every line of the input, shows it and writes it to the output.
void convert_every_line()
{
    // The line read is followed by the slack the converter reads past a
    // line. The converted line is built where the output keeps it, so that
    // it is written once; the console echo is taken from there too.
    static_assert(runtime::line_slack >= convert::input_slack);
    static convert::line_feeds feeds;  // of the lines of a block, for the echo
    channel_io io;
    driver::convert_every_line<rules>(io, runtime::start_whole_blocks(input_channel, output_channel),
                                      runtime::string_space_left(), feeds);
}

}  // namespace

namespace {

// The file names the command line gives; every other request (the usage
// block, --help, --version, a refused line) is answered here, and ends the
// run.
file_names enames_from(const runtime::command_line& line)
{
    switch (line.what) {
    case runtime::request::refused: refuse_command_line();
    case runtime::request::help: print_usage(); runtime::end_program(0);
    case runtime::request::version: runtime::end_program(0);
    case runtime::request::spaced_name:
        runtime::print_line(line.spaced + " not found");
        runtime::report_failure(text::shell_quoted(line.spaced_as_typed) +
                                ": not found: a DOS name holds no space" +
                                driver::help_hint(program_name, line.spaced_is_dash));
        runtime::end_program(1);
    case runtime::request::convert: break;
    }
    std::string tail = runtime::command_tail(line.args);
    text::trim_char(tail, ' ');
    if (tail.empty()) {
        print_usage();
        runtime::end_program(0);
    }
    return names_from(tail);
}

// Labels the channels with the names as the user typed them, for the line
// on standard error; returns the output's name so typed, if one was given.
std::string label_channels(int argc, char** argv, const file_names& files)
{
    const std::string input_typed = runtime::as_typed(argv[1]);
    std::string output_typed = argc > 2 ? runtime::as_typed(argv[2]) : std::string();
    runtime::set_channel_label(0, input_typed);
    runtime::set_channel_label(input_channel, input_typed);
    runtime::set_channel_label(output_channel,
                               files.in_place || output_typed.empty() ? files.output : output_typed);
    return output_typed;
}

// The input's "not found", with the reason in words, and the end of the run.
[[noreturn]] void end_input_not_found(const runtime::status& opened, const runtime::host_file& f,
                                      const file_names& files, const runtime::command_line& line,
                                      const char* typed)
{
    runtime::print_line(files.input + " not found");
    runtime::report_failure(runtime::label_for_shell(input_channel) + ": not found: " +
                            not_found_reason(opened, runtime::as_typed(line.args[0]), f) +
                            driver::help_hint(program_name, typed[0] == '-'));
    runtime::end_program(1);
}

// Opens the input, and the output or, in place, the temporary file, whose
// three names are found with one search of their directory (in_place then
// holds what the replacement needs).
void eopen_files(const file_names& files, const runtime::command_line& line, const char* typed,
                 runtime::in_place_run& in_place)
{
    const runtime::in_place_names names =
        files.in_place ? runtime::locate_in_place(files.input, files.output, files.backup)
                       : runtime::in_place_names{runtime::locate(files.input), {}, {}};
    if (const runtime::status opened = runtime::eopen_for_reading(input_channel, names.input);
        !opened.ok())
        end_input_not_found(opened, names.input, files, line, typed);
    if (files.in_place)
        runtime::eopen_temporary(output_channel, names, input_channel, in_place);
    else
        runtime::eopen_for_writing(output_channel, files.output,
                                   runtime::creation_mode_like(input_channel));
}

// Closes both files (in place, the temporary file synced first) and puts
// the converted text in the input's place, keeping the former text as the
// backup; the run then ends, with the warning where it succeeds.
[[noreturn]] void eclose_and_end(const runtime::in_place_run* in_place, std::string_view warning)
{
    runtime::eclose_channel(input_channel);
    if (in_place != nullptr)
        runtime::esync_channel(output_channel);
    runtime::eclose_channel(output_channel);
    if (in_place != nullptr) {
        const runtime::replacement_result replaced = runtime::replace_keeping_backup(*in_place);
        if (replaced.what == runtime::replaced::failed) {
            runtime::report_failure(replaced.line);
            runtime::end_program(1);
        }
    }
    runtime::end_program(0, warning);
}

// The run itself; main sees that no exception leaves it.
[[noreturn]] void run(int argc, char** argv)
{
    runtime::start_program(module_name, program_name, runtime::close_all_files);

    // Banner and names. All memory the run needs is taken after the banner.
    runtime::print_line("KALDOR Plaintext Converer, Version 1.0");
    runtime::console_reserve();
    const runtime::command_line line = runtime::read_command_line(argc, argv);
    const file_names files = enames_from(line);
    const std::string output_typed = label_channels(argc, argv, files);
    runtime::set_failing_line_finder(find_failing_line);
    // The warning's memory: its words, the input's name and NAME.DOS, and
    // the output's name, each quoted.
    const std::string output_for_shell =
        output_typed.empty() ? std::string() : text::shell_quoted(output_typed);
    std::string warning;
    warning.reserve(512 + 2 * runtime::label_for_shell(input_channel).size() +
                    runtime::dos_name_beside_label(input_channel).size() + output_for_shell.size());

    static runtime::in_place_run in_place;  // fixed memory: large for a small stack
    eopen_files(files, line, argv[1], in_place);
    convert_every_line();
    // The end of the input is looked at before it is closed.
    driver::warning_about(input_channel, runtime::look_at_input_end(input_channel), program_name,
                          output_for_shell, warning);
    eclose_and_end(files.in_place ? &in_place : nullptr, warning);
}

}  // namespace

int main(int argc, char** argv)
{
    // A refused allocation throws; the run then ends with the fatal report
    // "Out of memory", which takes no memory itself, never with an escaped
    // exception. Nothing else in the run throws.
    try {
        run(argc, argv);
    } catch (...) {
        runtime::fatal(runtime::error::out_of_memory, runtime::operation::memory, 0);
    }
}
