// The command line: what it asks for, and the DOS command tail it makes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace runtime {

// What the command line asks for, decided before any file is looked at.
enum class request {
    convert,      // the words name the files (or the tail is empty: the usage block)
    help,         // exactly one argument "--help": the usage block, success
    version,      // exactly one argument "--version": the banner alone, success
    refused,      // three or more arguments, or one that is empty or only spaces
    spaced_name,  // an argument holds a space between two other bytes
};

struct command_line {
    request what = request::convert;
    // The arguments, each without a leading "./" (which names the working
    // directory, where a relative DOS name starts anyway).
    std::vector<std::string> args;
    // For spaced_name: the first such argument as the tail makes it (cut at
    // a carriage return, spaces at both ends trimmed, a to z upper-cased).
    std::string spaced;
    std::string spaced_as_typed;  // the argument as given, cut and trimmed the same way
    bool spaced_is_dash = false;  // that argument, as given, begins with "-"
};

command_line read_command_line(int argc, const char* const* argv);

// The text after the program's name as DOS delivers it: the arguments joined
// with one space each, cut at the first carriage return, leading spaces
// skipped, a to z upper-cased, trailing blanks kept.
std::string command_tail(int argc, const char* const* argv);
std::string command_tail(const std::vector<std::string>& args);

// A word of the command line as the user typed it, for messages: up to a
// carriage return (where the tail ends), without spaces at either end.
std::string as_typed(std::string_view word);

}  // namespace runtime
