// The shared part of the tests of the in-place replacement's windows.
#include "window.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace window {

// Resets a directory, starts a run there, performs another program's actions at its successive
// stops, and compares the ending with an exact expectation. A list of actions is first turned into
// closures, which the general holding loop calls one per stop. The expected error line is put
// together from clauses that each bring their own leading "; ", while the final newline is added
// once, around them all.
const char* name_of(action a)
{
    return a == action::save ? "a save" : a == action::removal ? "a removal" : "an append";
}

void PrintTo(action a, std::ostream* os) { *os << name_of(a); }

const texts& the_texts()
{
    // Built on the first call, clean conversions included, then shared by later calls.
    static const texts t = [] {
        texts x;
        x.original = dos_text(3000);
        x.appended = x.original + more;
        x.appended_twice = x.appended + more;
        x.of_original = convert_cleanly(kaldor, x.original);
        x.of_appended = convert_cleanly(kaldor, x.appended);
        x.of_newer = convert_cleanly(kaldor, newer);
        return x;
    }();
    return t;
}

std::string lines::changed(const std::string& clauses) const
{
    return "kaldor: " + q("IN.TXT") +
           " changed during the run (another program wrote, replaced or removed it), so it was "
           "left as it is" + clauses + "\n";
}

std::string lines::converted() const
{
    return "; the text converted from what was read is in " + q("IN.$$$");
}

std::string lines::not_kept() const { return "; the converted text was not kept"; }

std::string lines::other_in_temporary() const
{
    return "; the file another program had put under " + q("IN.TXT") + " is in " + q("IN.$$$");
}

std::string lines::backup_kept() const
{
    return "; the file read is kept in " + q("IN.BAK") +
           (had_old_backup ? ", in place of the old backup" : "");
}

std::string lines::backup_deleted() const
{
    return had_old_backup ? "; the old backup " + q("IN.BAK") + " was deleted" : "";
}

void prepare(const scratch& s, bool old)
{
    // The input is made anew here, so a descriptor for appending has to be opened after this call,
    // not before.
    clear_dir(s.work);
    write_file(s.at("IN.TXT"), the_texts().original);
    if (old)
        write_file(s.at("IN.BAK"), old_backup);
}

void act(const scratch& s, action a, int append_fd, const std::string& saved)
{
    switch (a) {
    case action::save:
        write_file(s.at("IN.TXT.new"), saved);
        // The rename gives the name to another file; append_fd still leads to the one it was
        // opened on.
        ASSERT_EQ(::rename(s.at("IN.TXT.new").c_str(), s.at("IN.TXT").c_str()), 0);
        break;
    case action::removal: ASSERT_EQ(::unlink(s.at("IN.TXT").c_str()), 0); break;
    case action::append:
        ASSERT_EQ(::write(append_fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
        break;
    }
}

run_result run_holding(const scratch& s, const env_list& env,
                       const std::vector<std::function<void()>>& at_stops)
{
    run_setup how;
    how.args = {"IN.TXT"};
    how.cwd = s.work;
    how.env = env;
    // Kept outside s.work, so that the snapshot of that directory does not list them.
    const std::string out = s.root + "/held.out", err = s.root + "/held.err";
    how.stdout_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    how.stderr_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = spawn(kaldor, how);
    ::close(how.stdout_fd);
    ::close(how.stderr_fd);
    run_result r;
    for (const auto& at_stop : at_stops) {
        const ending stop = wait_for_stop(pid, 30000);
        EXPECT_TRUE(stop.stopped) << "the run did not stop";
        // Without a stop the remaining steps are skipped, as they would land at no known moment;
        // the ending is still collected.
        if (!stop.stopped)
            break;
        // Must be finished before SIGCONT, or the run would race with it.
        at_stop();
        ::kill(pid, SIGCONT);
    }
    r.end = wait_bounded(pid, 30000);
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

run_result run_acting(const scratch& s, const env_list& env, const std::vector<action>& at_stops,
                      int append_fd)
{
    std::vector<std::function<void()>> steps;
    bool saved = false;
    for (const action a : at_stops) {
        // The flag is copied as it stands now: for save, append, save the texts are newer, more,
        // newest.
        steps.push_back([&s, a, append_fd, later = saved] { act(s, a, append_fd, later ? newest : newer); });
        saved = saved || a == action::save;
    }
    return run_holding(s, env, steps);
}

void expect_outcome(const scratch& s, const run_result& r, const outcome& x)
{
    EXPECT_TRUE(exit_status(r.end, x.status));
    EXPECT_EQ(r.out, x.out);
    EXPECT_EQ(r.err, x.err);
    // The whole directory is compared, so a leftover file fails too.
    EXPECT_EQ(snapshot(s.work), x.files);
}

}  // namespace window
