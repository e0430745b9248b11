#include "runtime/command_line.hpp"

#include <cstring>

#include "text/strings.hpp"

namespace runtime {

namespace {

// s without spaces at either end.
std::string trimmed(std::string_view s)
{
    const std::size_t first = s.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = s.find_last_not_of(' ');
    return std::string(s.substr(first, last - first + 1));
}

// What the words ask for before they are taken as names: a refused line, or
// one option alone.
request request_of(int argc, const char* const* argv)
{
    // On DOS words after the second were ignored; here they come from a
    // shell pattern (kaldor *.txt), and the second file would be
    // overwritten. An empty argument is a script's empty variable.
    if (argc - 1 >= 3)
        return request::refused;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).find_first_not_of(' ') == std::string_view::npos)
            return request::refused;
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0)
        return request::help;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return request::version;
    return request::convert;
}

// The argument without a leading "./": "./x", "././x" and ".//x" all name x
// in the working directory, and "./" alone names it.
std::string_view without_dot_slash(std::string_view a)
{
    bool dropped = false;
    while (a.size() >= 2 && a[0] == '.' && a[1] == '/') {
        a.remove_prefix(2);
        while (!a.empty() && a[0] == '/')
            a.remove_prefix(1);
        dropped = true;
    }
    return dropped && a.empty() ? std::string_view(".") : a;
}

// A name the shell was told to keep whole is one name, and a DOS name holds
// no space: marks the first argument with one. Only what reaches the tail
// counts: it ends at the first carriage return.
void look_for_spaced_name(command_line& c, const char* const* argv)
{
    for (std::size_t i = 0; i < c.args.size(); ++i) {
        const std::size_t cr = c.args[i].find('\r');
        std::string word = trimmed(std::string_view(c.args[i]).substr(0, cr));
        if (word.find(' ') != std::string::npos) {
            c.what = request::spaced_name;
            const std::string_view given = argv[i + 1];
            c.spaced_as_typed = as_typed(given);
            c.spaced_is_dash = given.starts_with('-');
            c.spaced = word;
            text::upper_case(c.spaced);
            return;
        }
        if (cr != std::string::npos)
            return;
    }
}

}  // namespace

command_line read_command_line(int argc, const char* const* argv)
{
    command_line c;
    c.what = request_of(argc, argv);
    if (c.what != request::convert)
        return c;
    for (int i = 1; i < argc; ++i)
        c.args.emplace_back(without_dot_slash(argv[i]));
    look_for_spaced_name(c, argv);
    return c;
}

std::string command_tail(const std::vector<std::string>& args)
{
    std::string tail;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0)
            tail += ' ';
        tail += args[i];
    }
    tail = tail.substr(0, tail.find('\r'));
    text::strip_leading(tail, ' ');
    return text::upper_case(tail);
}

std::string command_tail(int argc, const char* const* argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    return command_tail(args);
}

std::string as_typed(std::string_view word) { return trimmed(word.substr(0, word.find('\r'))); }

}  // namespace runtime
