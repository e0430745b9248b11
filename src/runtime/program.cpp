#include "runtime/program.hpp"

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include "runtime/console.hpp"
#include "runtime/errors.hpp"

namespace runtime {

void start_program(std::string_view module_name)
{
    // A closed standard handle would otherwise be taken by the first file
    // opened, and the console would write into it.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) < 0)
            break;
    set_module_name(module_name);
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    // A file that reaches the process's size limit shows as a refused write
    // (EFBIG, "Disk full") instead of ending the run.
    std::signal(SIGXFSZ, SIG_IGN);
    console_start();
}

std::string command_tail(int argc, const char* const* argv)
{
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            tail += ' ';
        tail += argv[i];
    }
    tail = tail.substr(0, tail.find('\r'));
    std::string::size_type lead = 0;
    while (lead < tail.size() && tail[lead] == ' ')
        ++lead;
    tail.erase(0, lead);
    for (char& c : tail)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return tail;
}

}  // namespace runtime
