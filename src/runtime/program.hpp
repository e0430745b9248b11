// The start and the end of the program, the command tail, and the fatal
// report that ends a run the driver cannot go on with.
#pragma once

#include <string>
#include <string_view>

#include "runtime/errors.hpp"

namespace runtime {

// Prepares the run: notes the console mode, makes Ctrl-C (SIGINT) have no
// effect, and lets a broken standard output or a file at the size limit show
// as a failed write instead of ending the run. module_name (eight
// characters) is shown in the fatal report, program_name on standard error.
// closer closes every open file, writing out what it can; every end of
// the run calls it.
void start_program(std::string_view module_name, std::string_view program_name,
                   void (*closer)());

// The name given to start_program, for messages on standard error.
const std::string& program_name();

// The text after the program's name as DOS delivers it: the arguments joined
// with one space each, cut at the first carriage return, leading spaces
// skipped, a to z upper-cased, trailing blanks kept.
std::string command_tail(int argc, const char* const* argv);

// The fatal report: the message and location on standard output, every open
// file closed with its data written, the key wait when both standard input
// and output are terminals, then exit status 1.
[[noreturn]] void fatal(error e, operation op, int channel);

// Ends the program: closes every open file, flushes the console and exits.
[[noreturn]] void end_program(int status);

}  // namespace runtime
