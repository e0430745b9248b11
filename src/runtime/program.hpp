// The start and the end of the program, the labels of its files, its lines
// on standard error, and the fatal report that ends a run the driver cannot
// go on with. The command line is command_line.hpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/errors.hpp"

namespace runtime {

// Prepares the run: notes the console mode, makes Ctrl-C (SIGINT) have no
// effect, and lets a broken standard output or a file at the size limit show
// as a failed write instead of ending the run. module_name (eight
// characters) is shown in the fatal report, program_name on standard error.
// closer closes every open file, writing out what it can; every end of
// the run calls it. An exception that would end the process (a refused
// allocation in a place that may not throw) ends it with the fatal report
// "Out of memory" instead.
void start_program(std::string_view module_name, std::string_view program_name,
                   void (*closer)());

// The name given to start_program, for messages on standard error.
const std::string& program_name();

// The name the user gave for the file on a channel (channel 0: the run as a
// whole), shown in the line on standard error when that channel fails.
void set_channel_label(int channel, std::string label);

// The channel's label as it can be pasted into a shell (text::shell_quoted),
// and NAME.DOS beside it (the base name of its last component upper-cased,
// quoted the same way), the name the hint for Unix line ends writes to.
const std::string& label_for_shell(int channel);
const std::string& dos_name_beside_label(int channel);

// The command that gives a file with Unix line ends DOS line ends, in the
// hints on standard error; awk, since a "\r" in the replacement of sed is not
// a carriage return in every sed.
constexpr std::string_view dos_line_ends_command = "awk '{ printf \"%s\\r\\n\", $0 }'";

// What the fatal report knows of a line that is too long: its number (0
// when unknown) and whether it holds a line feed, which points to a file
// with Unix line ends.
struct failing_line {
    std::size_t number = 0;
    bool line_feeds = false;
};

// The driver's way to find the line being converted when a report about it
// is due (the input being on that channel).
void set_failing_line_finder(failing_line (*finder)(int channel));

// The line on standard error, as Unix tools write it: the program's name,
// ": " and text, with bytes below 32 and byte 127 shown as octal escapes
// (\033), then a line feed. Standard output is written out first. Every
// line on standard error is written here, the fatal report's too, in fixed
// memory: a line longer than it is written in parts.
void report_failure(std::string_view text);

// The fatal report: the message and location on standard output, one line
// on standard error (the channel's file, what failed and why; sys is the
// host's errno, 0 when the refusal is the program's own; reason, where
// given, says why instead), every open file closed with its data written,
// the key wait when both standard input and output are terminals, then exit
// status 1. Takes no memory of its own.
[[noreturn]] void fatal(error e, operation op, int channel, int sys = 0,
                        std::string_view reason = {});

// Ends the program: closes every open file, flushes the console and exits.
// A run that would end with status 0 but whose standard output refused the
// echo (other than a broken pipe) ends with status 1 and a line saying so;
// any other that ends with status 0 writes warning (the text after
// "PROGRAM: "), if there is one, after standard output is complete.
[[noreturn]] void end_program(int status, std::string_view warning = {});

}  // namespace runtime
