// Start of the program and the command tail.
#pragma once

#include <string>
#include <string_view>

namespace runtime {

// Prepares the run: notes the console mode, makes Ctrl-C (SIGINT) have no
// effect, and lets a broken standard output or a file at the size limit show
// as a failed write instead of ending the run. module_name is shown in the fatal report.
void start_program(std::string_view module_name);

// The text after the program's name as DOS delivers it: the arguments joined
// with one space each, cut at the first carriage return, leading spaces
// skipped, a to z upper-cased, trailing blanks kept.
std::string command_tail(int argc, const char* const* argv);

}  // namespace runtime
