#include "runtime/program.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "runtime/console.hpp"
#include "text/strings.hpp"

namespace runtime {
namespace {

std::string module = "        ";
std::string program;
void (*close_all)() = nullptr;

void close_files()
{
    if (close_all != nullptr)
        close_all();
}

}  // namespace

void start_program(std::string_view module_name, std::string_view name, void (*closer)())
{
    close_all = closer;
    // A closed standard handle would otherwise be taken by the first file
    // opened, and the console would write into it.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) < 0)
            break;
    module.assign(module_name.substr(0, 8));
    module.resize(8, ' ');
    program.assign(name);
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    // A file that reaches the process's size limit shows as a refused write
    // (EFBIG, "Disk full") instead of ending the run.
    std::signal(SIGXFSZ, SIG_IGN);
    console_start();
}

const std::string& program_name() { return program; }

std::string command_tail(int argc, const char* const* argv)
{
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            tail += ' ';
        tail += argv[i];
    }
    tail = tail.substr(0, tail.find('\r'));
    text::strip_leading(tail, ' ');
    return text::upper_case(tail);
}

void fatal(error e, operation op, int channel)
{
    char location[16];
    std::snprintf(location, sizeof location, "%04X:%04X",
                  static_cast<unsigned>(op) & 0xFFFF, static_cast<unsigned>(channel) & 0xFFFF);
    std::string report = "\r\n";
    report += message_of(e);
    report += " in line No line number in module ";
    report += module;
    report += " at address ";
    report += location;
    report += "\r\n";
    console_write_report(report);
    close_files();
    if (console_is_terminal() && keyboard_is_terminal()) {
        console_write_report("\r\nHit any key to return to system");
        wait_for_key();
        console_write_report("\r\n");
    }
    end_program(1);
}

void end_program(int status)
{
    close_files();
    console_flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace runtime
