#include "runtime/program.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <unistd.h>

#include "runtime/console.hpp"
#include "runtime/host_io.hpp"
#include "runtime/keyboard.hpp"
#include "text/strings.hpp"

namespace runtime {
namespace {

char module[9] = "        ";
std::string program;
void (*close_all)() = nullptr;
failing_line (*find_failing_line)(int) = nullptr;

// The labels of channels 0 to 255, set before the run can fail, in the
// forms the lines on standard error show them (see set_channel_label). Like
// the closer and the failing-line finder above, they stay at file scope:
// the fatal report, which may come from any call and takes no memory, needs
// them.
struct label {
    std::string for_shell;  // empty where no label was given
    std::string dos_name;
};
label labels[256];

void close_files()
{
    if (close_all != nullptr)
        close_all();
}

// The line on standard error, built in fixed memory so that the report of
// a refused allocation takes none. A line longer than the memory is written
// out in parts as it fills.
struct fixed_line {
    char bytes[8192];
    std::size_t used = 0;

    void raw(std::string_view s)
    {
        while (!s.empty()) {
            if (used == sizeof bytes)
                write_out();
            const std::size_t room = sizeof bytes - used;
            const std::size_t n = s.size() < room ? s.size() : room;
            std::memcpy(bytes + used, s.data(), n);
            used += n;
            s.remove_prefix(n);
        }
    }
    // Control bytes (below 32, and 127) as octal escapes; others as they are.
    void shown(std::string_view s)
    {
        for (const char ch : s) {
            const unsigned c = text::code_of(ch);
            if (c < 32 || c == 127) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\%03o", c);
                raw(escape);
            } else {
                raw(std::string_view(&ch, 1));
            }
        }
    }
    void number(std::size_t n)
    {
        char digits[24];
        std::snprintf(digits, sizeof digits, "%zu", n);
        raw(digits);
    }
    void write_out()
    {
        write_all(STDERR_FILENO, std::string_view(bytes, used));
        used = 0;
    }
    // Starts the line: standard output is complete first.
    void start()
    {
        console_flush();
        used = 0;
        raw(program);
        raw(": ");
    }
    void end()
    {
        raw("\n");
        write_out();
    }
};

fixed_line error_line;

void write_error_line(std::string_view text)
{
    error_line.start();
    error_line.shown(text);
    error_line.end();
}

const char* what_failed(operation op)
{
    switch (op) {
    case operation::open_read: return "cannot open";
    case operation::write: return "cannot write";
    case operation::read: return "cannot read";
    case operation::close: return "cannot close";
    case operation::open_write: return "cannot create";
    case operation::string_space: return "cannot convert";
    case operation::sync: return "cannot write to disk";
    case operation::memory: return "cannot go on";
    }
    return "failed";
}

// Why, in plain words: the host's own reason where the host refused a call,
// else what the program's own refusal means.
const char* why_failed(error e, operation op, int sys)
{
    const bool opening = op == operation::open_read || op == operation::open_write;
    // Named only where the host said a lock is held.
    if (opening && (sys == EWOULDBLOCK || sys == EAGAIN))
        return "another run or program holds a lock on it";
    if (sys != 0)
        return std::strerror(sys);
    switch (e) {
    case error::file_already_open:
        return "it is open in this run already (File already open): the input, or the file "
               "behind standard input or output";
    case error::path_not_found: return std::strerror(ENOENT);
    case error::out_of_memory: return "out of memory (Out of memory)";
    case error::path_file_access_error:
        return "access refused (Path/File access error): a read-only file, a file that is not a "
               "regular file, or another user's file in a shared directory";
    case error::bad_file_name: return "not a DOS name (Bad file name)";
    case error::device_unavailable: return "no such drive (Device unavailable): the only drive is C:";
    case error::device_timeout: return "the device does not answer (Device timeout)";
    case error::too_many_files: return "no file handle is free (Too many files)";
    default: return message_of(e);
    }
}

// The line on standard error for a fatal report, built in error_line.
void fatal_error_line(error e, operation op, int channel, int sys, std::string_view reason)
{
    const label& label = labels[channel >= 0 && channel < 256 ? channel : 0];
    error_line.start();
    if (!label.for_shell.empty()) {
        error_line.shown(label.for_shell);
        error_line.raw(": ");
    }
    const bool too_long = e == error::out_of_string_space || e == error::illegal_function_call;
    if (too_long) {
        const failing_line line =
            find_failing_line != nullptr ? find_failing_line(channel) : failing_line{};
        error_line.raw("line ");
        if (line.number != 0)
            error_line.number(line.number);
        else
            error_line.raw("of it");
        error_line.raw(" is too long (");
        error_line.raw(message_of(e));
        error_line.raw(")");
        if (line.line_feeds) {
            error_line.raw(": it holds line feeds but no carriage return, so the file has Unix "
                           "line ends; convert it first: ");
            error_line.raw(dos_line_ends_command);
            error_line.raw(" ");
            error_line.shown(label.for_shell);
            error_line.raw(" > ");
            error_line.shown(label.dos_name);
        }
    } else {
        error_line.raw(what_failed(op));
        error_line.raw(": ");
        error_line.shown(reason.empty() ? std::string_view(why_failed(e, op, sys)) : reason);
    }
    error_line.end();
}

// An exception that reaches the end of the process: only a refused
// allocation can throw in this program.
[[noreturn]] void terminate_with_report()
{
    fatal(error::out_of_memory, operation::memory, 0);
}

}  // namespace

void start_program(std::string_view module_name, std::string_view name, void (*closer)())
{
    close_all = closer;
    std::set_terminate(terminate_with_report);
    // A closed standard handle would otherwise be taken by the first file
    // opened, and the console would write into it.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) < 0)
            break;
    const std::size_t n = module_name.size() < 8 ? module_name.size() : 8;
    std::memset(module, ' ', 8);
    std::memcpy(module, module_name.data(), n);
    program.assign(name);  // a short name: no memory of its own
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    // A file that reaches the process's size limit shows as a refused write
    // (EFBIG, "Disk full") instead of ending the run.
    std::signal(SIGXFSZ, SIG_IGN);
    console_start();
    keyboard_start();
}

const std::string& program_name() { return program; }

void set_channel_label(int channel, std::string name)
{
    if (channel < 0 || channel >= 256)
        return;
    label& l = labels[channel];
    l.for_shell = name.empty() ? std::string() : text::shell_quoted(name);
    // NAME.DOS beside the file: the base name of its last component
    // upper-cased, as the next run will want it.
    const std::size_t slash = name.find_last_of('/');
    const std::size_t base_from = slash == std::string::npos ? 0 : slash + 1;
    std::string dos_name = name.substr(0, name.find('.', base_from));
    text::upper_case(dos_name.erase(0, base_from));
    l.dos_name = text::shell_quoted(name.substr(0, base_from) + dos_name + ".DOS");
}

const std::string& label_for_shell(int channel) { return labels[channel & 255].for_shell; }

const std::string& dos_name_beside_label(int channel) { return labels[channel & 255].dos_name; }

void set_failing_line_finder(failing_line (*finder)(int channel)) { find_failing_line = finder; }

void report_failure(std::string_view text) { write_error_line(text); }

void fatal(error e, operation op, int channel, int sys, std::string_view reason)
{
    // Everything here works in fixed memory: this may be the report of a
    // refused allocation.
    static char report[128];
    const int n = std::snprintf(report, sizeof report,
                                "\r\n%s in line No line number in module %.8s at address %04X:%04X\r\n",
                                message_of(e), module, static_cast<unsigned>(op) & 0xFFFF,
                                static_cast<unsigned>(channel) & 0xFFFF);
    console_write_report(std::string_view(report, n > 0 ? static_cast<std::size_t>(n) : 0));
    fatal_error_line(e, op, channel, sys, reason);
    close_files();
    if (console_is_terminal() && keyboard_is_terminal()) {
        console_write_report("\r\nHit any key to return to system");
        wait_for_key();
        console_write_report("\r\n");
    }
    console_flush();
    std::_Exit(1);
}

void end_program(int status, std::string_view warning)
{
    close_files();
    console_flush();
    if (status == 0) {
        if (const int sys = console_failure(); sys != 0) {
            // The user asked for the echo and did not get it all.
            std::string line = "standard output: cannot write: ";
            line += std::strerror(sys);
            line += "; the run went on without the echo";
            write_error_line(line);
            status = 1;
        } else if (!warning.empty()) {
            write_error_line(warning);
        }
    }
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace runtime
