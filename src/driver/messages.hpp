// The lines on standard error of the driver that lead the user on: the
// hint to --help for a name that looks like an option, and the warning of a
// run that succeeds. Included by main.cpp alone.
#pragma once

#include <string>

#include "runtime/input_end.hpp"
#include "runtime/program.hpp"

namespace driver {

// The end of a line for an input that is not found: an argument that
// begins with "-" was most likely meant as an option.
inline std::string help_hint(const char* program, bool dash)
{
    return dash ? std::string(" (for help: ") + program + " --help)" : std::string();
}

namespace detail {

// The warning of a text that ended at a Ctrl-Z with more than padding after it.
inline void ctrl_z_warning(const runtime::input_end& end, std::string& line)
{
    line += "the text ended at a Ctrl-Z (byte 26) at offset ";
    line += std::to_string(end.ctrl_z_at);  // short enough to need no memory of its own
    line += " (from 0); ";
    if (!end.counted) {
        line += "the bytes after it were not converted";
    } else if (end.bytes_after == 1) {
        line += "the 1 byte after it was not converted";
    } else {
        line += "the ";
        line += std::to_string(end.bytes_after);
        line += " bytes after it were not converted";
    }
}

// The warning of a text with line feeds and not one carriage return, with
// the command that converts it first.
inline void unix_line_ends_warning(int input_channel, const runtime::input_end& end,
                                   const char* program, const std::string& output_for_shell,
                                   std::string& line)
{
    line += "it holds line feeds but no carriage return (Unix line ends), so it was read as one "
            "line; convert it first: ";
    line += runtime::dos_line_ends_command;
    if (!end.console) {
        line += ' ';
        line += runtime::label_for_shell(input_channel);
        line += " > ";
        line += runtime::dos_name_beside_label(input_channel);
        return;
    }
    line += " | ";
    line += program;
    line += " CON";
    if (!output_for_shell.empty()) {
        line += ' ';
        line += output_for_shell;
    }
}

}  // namespace detail

// The warning of a run that succeeds where its output is almost surely not
// what the user meant (the text after "PROGRAM: "), naming the file on the
// input's channel as its label gives it, put in line, or nothing:
// where both hold, the one about the Ctrl-Z. The line was given its memory
// at the start, and only appends are made to it, so that the end of the run
// takes none.
inline void warning_about(int input_channel, const runtime::input_end& end, const char* program,
                          const std::string& output_for_shell, std::string& line)
{
    line.clear();
    if (!end.text_after_ctrl_z && !end.unix_line_ends)
        return;
    line += runtime::label_for_shell(input_channel);
    line += ": warning: ";
    if (end.text_after_ctrl_z)
        detail::ctrl_z_warning(end, line);
    else
        detail::unix_line_ends_warning(input_channel, end, program, output_for_shell, line);
}

}  // namespace driver
