// The fault library's trace of a run, read back, and runs it holds.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>

#include "support.hpp"

namespace support {

std::vector<traced_call> read_trace(const std::string& file)
{
    std::vector<traced_call> calls;
    std::istringstream in(read_if_present(file).value_or(""));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::size_t at = 0;
        for (;;) {
            const std::size_t k = line.find('\t', at);
            // On the last field k is npos, and substr cuts the huge count down to the rest of the
            // line.
            f.push_back(line.substr(at, k - at));
            if (k == std::string::npos)
                break;
            at = k + 1;
        }
        if (f.size() != 5)
            continue;
        // calls.size() is read before the push, so it numbers the kept calls from 0. The second
        // field must be a number, or std::stol throws.
        calls.push_back({f[0], std::stol(f[1]), f[3], f[4], calls.size(), f[2]});
    }
    return calls;
}

// Replaces the caller's stdout_fd and stderr_fd with files named after tag, so runs held in the
// same scratch need different tags.
held_run start_held(const scratch& s, const program& p, run_setup how, const std::string& tag)
{
    held_run h;
    h.out_file = s.root + "/" + tag + ".out";
    h.err_file = s.root + "/" + tag + ".err";
    const int out = ::open(h.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(h.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    how.stdout_fd = out;
    how.stderr_fd = err;
    h.pid = spawn(p, how);
    ::close(out);
    ::close(err);
    h.stopped = wait_for_stop(h.pid, 30000).stopped;
    return h;
}

// Continues a run from start_held; the files are read only after the wait, when the program has
// had its time to write them.
run_result resume(const held_run& h, int timeout_ms)
{
    ::kill(h.pid, SIGCONT);
    run_result r;
    r.end = wait_bounded(h.pid, timeout_ms);
    r.out = read_file(h.out_file);
    r.err = read_file(h.err_file);
    return r;
}

}  // namespace support
