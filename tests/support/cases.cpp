// The one runner of the case tables.
#include <unistd.h>

#include "support.hpp"

namespace support {

// Runs in a scratch of its own, so the case's before tree is the whole of the work directory at
// the start. The checks are EXPECTs, so one that fails does not keep the later ones from being
// made.
void expect_case(const program& p, const file_case& c)
{
    SCOPED_TRACE(std::string(p.name) + ": " + c.title);
    scratch s;
    populate(s.work, c.before);
    run_setup how;
    how.args = c.args;
    int pipe_ends[2] = {-1, -1};
    if (c.stdin_pipe) {
        // A text shorter than a pipe's buffer is written before the run.
        EXPECT_LT(c.stdin_text.size(), 4096u);
        if (::pipe(pipe_ends) != 0 || !write_bounded(pipe_ends[1], c.stdin_text, 1000))
            ADD_FAILURE() << "no pipe for standard input";
        ::close(pipe_ends[1]);
        // The write end is closed by now, so the program meets end of file right after the text.
        how.stdin_fd = pipe_ends[0];
    } else if (!c.stdin_text.empty()) {
        // Kept in root, not in work, or the snapshot at the end would show it as an extra file.
        how.stdin_path = s.root + "/stdin";
        write_file(how.stdin_path, c.stdin_text);
    }
    const run_result r = run_with(s, p, how);
    if (pipe_ends[0] >= 0)
        ::close(pipe_ends[0]);
    // "{program}" in the expected line stands for the program's name.
    std::string line = c.err != nullptr ? c.err : "";
    // Ends because a program's name does not itself hold the nine characters "{program}".
    for (std::size_t k; (k = line.find("{program}")) != std::string::npos;)
        line.replace(k, 9, p.name);
    // With a nonzero status and a line, failed_with asks for status 1.
    if (c.status == 0)
        EXPECT_TRUE(warned_with(r, c.err != nullptr ? line.c_str() : nullptr));
    else if (c.err != nullptr)
        EXPECT_TRUE(failed_with(r, line));
    else
        EXPECT_TRUE(exited(r, c.status));
    std::string expected = std::string(banner) + c.out;
    if (c.fatal_message != nullptr)
        expected += report(c.fatal_message, p,
                           c.fatal_location != nullptr ? c.fatal_location : "0005:0002");
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(snapshot(s.work), c.unchanged ? c.before : c.after);
}

void expect_cases(const std::vector<program>& programs, const std::vector<file_case>& cases)
{
    for (const program& p : programs)
        for (const file_case& c : cases)
            expect_case(p, c);
}

}  // namespace support
