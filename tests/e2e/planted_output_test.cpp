// An output name that another program changes between the run's look at it
// and its open: the run is held right before the open of the output (the
// fault library stops it there), the name is changed, and the run goes on.
// What the open returned is what counts: a FIFO, device or socket that took
// the name is refused anywhere; in a sticky directory that its group may
// write no symbolic link is followed and a file planted there is refused;
// elsewhere a link seen at the look may be followed only to the file the
// look reached.
//
// No kernel setting is changed: the shared directory is a sticky directory
// that only its group may write (mode 1770), which the kernel's own
// protected_symlinks, protected_fifos and protected_regular rules (for
// world-writable directories) do not cover, and a member of its group
// plants the names.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "sample.hpp"
#include "support.hpp"

namespace {

using namespace support;
using namespace sample;

constexpr uid_t member_uid = 4242;  // a member of the group users, by raw id
constexpr gid_t users_gid = 100;
const std::string victim_text = "root's own\r\n";

// Runs plant in a child that takes the member's user and group; true when
// every call of it succeeded.
bool as_member(const std::function<bool()>& plant)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(1, &users_gid) != 0 || ::setgid(users_gid) != 0 || ::setuid(member_uid) != 0)
            ::_exit(2);
        ::umask(0);
        ::_exit(plant() ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The fault library's trace: one line per counted call, "kind n result path path2".
struct traced_call {
    std::string kind, result, path;
    long n = 0;
};

std::vector<traced_call> read_trace(const std::string& file)
{
    std::vector<traced_call> calls;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        traced_call c;
        std::string n;
        std::getline(fields, c.kind, '\t');
        std::getline(fields, n, '\t');
        std::getline(fields, c.result, '\t');
        std::getline(fields, c.path, '\t');
        c.n = std::atol(n.c_str());
        calls.push_back(c);
    }
    return calls;
}

bool names_output(const traced_call& c)
{
    return c.kind == "open" && c.path.size() > 8 && c.path.ends_with("/OUT.TXT");
}

// Which of the run's opens in its directory is the output's: found by a run
// of the same command in a directory of its own, traced.
long output_open_number(const program& p)
{
    scratch s;
    write_file(s.at("IN.TXT"), source);
    run_setup how;
    how.args = {"IN.TXT", "OUT.TXT"};
    how.env = fault_env(s.work);
    how.env.emplace_back("FAULT_TRACE", s.root + "/trace");
    const run_result r = run_with(s, p, how);
    EXPECT_TRUE(exited(r, 0)) << visible(r.err);
    for (const traced_call& c : read_trace(s.root + "/trace"))
        if (names_output(c))
            return c.n;
    ADD_FAILURE() << "the traced run never opened OUT.TXT";
    return 1;
}

// A run of "IN.TXT OUT.TXT" in dir, stopped right before it opens OUT.TXT.
held_run hold_before_output_open(const scratch& s, const program& p, const std::string& dir, long n)
{
    const std::string trace = s.root + "/held.trace";
    run_setup how;
    how.args = {"IN.TXT", "OUT.TXT"};
    how.cwd = dir;
    how.env = fault_env(dir);
    how.env.emplace_back("FAULT_CALL", "open");
    how.env.emplace_back("FAULT_N", std::to_string(n));
    how.env.emplace_back("FAULT_STOP", "1");
    how.env.emplace_back("FAULT_TRACE", trace);
    const held_run h = start_held(s, p, how);
    EXPECT_TRUE(h.stopped) << "the run did not stop before open " << n;
    const std::vector<traced_call> calls = read_trace(trace);
    EXPECT_TRUE(!calls.empty() && calls.back().result == "stop" && names_output(calls.back()))
        << "the run stopped elsewhere than at the open of OUT.TXT";
    return h;
}

run_result resume(const held_run& h, const program& p, int timeout_ms)
{
    run_result r = support::resume(h, timeout_ms);
    r.program = p.name;
    return r;
}

struct plant_case {
    const char* title;
    bool sticky;  // the 1770 directory of group users, else a 0755 one of root
    // What the look sees (made by root before the run).
    std::function<void(const std::string& dir, const std::string& victim)> before;
    // What is planted while the run is held, by the member of the group or
    // by root (another program of the same user).
    std::function<bool(const std::string& dir, const std::string& victim)> plant;
    bool by_member;
    bool reader;   // a reader holds the planted FIFO open
    bool refused;  // else the run converts into the file named by converted_in
    const char* converted_in = "OUT.TXT";
};

bool plant_fifo(const std::string& dir, const std::string&)
{
    return ::mkfifo((dir + "/OUT.TXT").c_str(), 0666) == 0;
}

bool plant_link_to_victim(const std::string& dir, const std::string& victim)
{
    return ::symlink(victim.c_str(), (dir + "/OUT.TXT").c_str()) == 0;
}

void nothing(const std::string&, const std::string&) {}
bool plant_nothing(const std::string&, const std::string&) { return true; }

// OUT.TXT -> a.txt, the user's own link to a file of the directory.
void own_link(const std::string& dir, const std::string&)
{
    write_file(dir + "/a.txt", "a\r\n");
    write_file(dir + "/b.txt", "b\r\n");
    make_symlink("a.txt", dir + "/OUT.TXT");
}

const plant_case plant_cases[] = {
    {"sticky: nothing planted", true, nothing, plant_nothing, true, false, false},
    {"sticky: a symbolic link to root's file", true, nothing, plant_link_to_victim, true, false, true},
    {"sticky: a FIFO without a reader", true, nothing, plant_fifo, true, false, true},
    {"sticky: a FIFO with a reader", true, nothing, plant_fifo, true, true, true},
    {"sticky: a file of the member", true, nothing,
     [](const std::string& dir, const std::string&) {
         const int fd = ::open((dir + "/OUT.TXT").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
         return fd >= 0 && ::close(fd) == 0;
     },
     true, false, true},
    // Where the host protects hard links, the member may link only files
    // it could write anyway, so root plants this one, as anyone could where
    // protected_hardlinks is off; whoever owns it, a second link is refused.
    {"sticky: a hard link to root's file", true, nothing,
     [](const std::string& dir, const std::string& victim) {
         return ::link(victim.c_str(), (dir + "/OUT.TXT").c_str()) == 0;
     },
     false, false, true},
    {"elsewhere: the user's link, unchanged", false, own_link, plant_nothing, false, false, false,
     "a.txt"},
    {"elsewhere: the link turned to another file", false, own_link,
     [](const std::string& dir, const std::string&) {
         return ::unlink((dir + "/OUT.TXT").c_str()) == 0 &&
                ::symlink("b.txt", (dir + "/OUT.TXT").c_str()) == 0;
     },
     false, false, true},
    {"elsewhere: a FIFO where there was nothing", false, nothing, plant_fifo, false, true, true},
    {"elsewhere: a FIFO in place of a file", false,
     [](const std::string& dir, const std::string&) { write_file(dir + "/OUT.TXT", "old\r\n"); },
     [](const std::string& dir, const std::string& victim) {
         return ::unlink((dir + "/OUT.TXT").c_str()) == 0 && plant_fifo(dir, victim);
     },
     false, false, true},
};

TEST(PlantedAtTheOpen, WhatTheOpenReturnedIsJudged)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as the victim of a member of another group who plants "
                        "names in a directory they share";
    for (const program& p : both_programs) {
        const long n = output_open_number(p);
        for (const plant_case& c : plant_cases) {
            SCOPED_TRACE(std::string(p.name) + ": " + c.title);
            scratch s;
            ASSERT_EQ(::chmod(s.root.c_str(), 0755), 0);
            ASSERT_EQ(::chmod(s.work.c_str(), 0755), 0);
            const std::string victim = s.root + "/victim";
            write_file(victim, victim_text, 0600);
            const std::string dir = s.at("shared");
            make_dir(dir);
            if (c.sticky) {
                ASSERT_EQ(::chown(dir.c_str(), 0, users_gid), 0);
                ASSERT_EQ(::chmod(dir.c_str(), 01770), 0);
            }
            write_file(dir + "/IN.TXT", source);
            c.before(dir, victim);
            const file_state victim_state = state_of(victim);

            const held_run h = hold_before_output_open(s, p, dir, n);
            const bool done = c.by_member ? as_member([&] { return c.plant(dir, victim); })
                                          : c.plant(dir, victim);
            ASSERT_TRUE(done) << "could not plant the name";
            const int reader =
                c.reader ? ::open((dir + "/OUT.TXT").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
            const tree planted_tree = snapshot(dir);

            // A refusal comes at once: the run never waits for the FIFO.
            const run_result r = resume(h, p, c.refused ? 1000 : 30000);
            if (c.refused) {
                EXPECT_TRUE(exited(r, 1)) << visible(r.out) << visible(r.err);
                EXPECT_EQ(r.out, std::string(banner) + report("Path/File access error", p, "0005:0002"));
                EXPECT_EQ(snapshot(dir), planted_tree);
            } else {
                EXPECT_TRUE(exited(r, 0)) << visible(r.err);
                EXPECT_EQ(read_file(dir + "/" + c.converted_in), converted);
            }
            EXPECT_EQ(read_file(victim), victim_text);
            EXPECT_EQ(state_of(victim), victim_state);
            if (reader >= 0) {
                char buf[64];
                const ssize_t got = ::read(reader, buf, sizeof buf);
                EXPECT_LE(got, 0) << "the FIFO's reader got bytes";
                ::close(reader);
            }
        }
    }
}

}  // namespace

namespace {

// What the look itself sees in the shared directory: the user's own
// symbolic link is not followed there either, and a second link of the
// user's own file is refused like a planted one.
TEST(PlantedAtTheOpen, SharedDirectoryRefusesAtTheLook)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give the shared directory to the group users";
    const std::vector<std::pair<const char*, void (*)(const std::string&, const std::string&)>>
        cases = {
            {"the user's own symbolic link",
             [](const std::string& dir, const std::string& victim) { make_symlink(victim, dir + "/OUT.TXT"); }},
            {"a second link of the user's own file",
             [](const std::string& dir, const std::string& victim) { make_hard_link(victim, dir + "/OUT.TXT"); }},
        };
    for (const program& p : both_programs) {
        for (const auto& [title, make] : cases) {
            SCOPED_TRACE(std::string(p.name) + ": " + title);
            scratch s;
            const std::string victim = s.root + "/victim";
            write_file(victim, victim_text, 0600);
            const std::string dir = s.at("shared");
            make_dir(dir);
            ASSERT_EQ(::chown(dir.c_str(), 0, users_gid), 0);
            ASSERT_EQ(::chmod(dir.c_str(), 01770), 0);
            write_file(dir + "/IN.TXT", source);
            make(dir, victim);
            const file_state victim_state = state_of(victim);
            const tree before = snapshot(dir);
            run_setup how;
            how.args = {"IN.TXT", "OUT.TXT"};
            how.cwd = dir;
            const run_result r = run_with(s, p, how);
            EXPECT_TRUE(exited(r, 1)) << visible(r.err);
            EXPECT_EQ(r.out, std::string(banner) + report("Path/File access error", p, "0005:0002"));
            EXPECT_EQ(snapshot(dir), before);
            EXPECT_EQ(read_file(victim), victim_text);
            EXPECT_EQ(state_of(victim), victim_state);
        }
    }
}

}  // namespace
