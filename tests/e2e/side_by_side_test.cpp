// Runs beside other runs and other writers: files that share a base name
// share NAME.$$$ and NAME.BAK, an editor may save while a run converts, a
// new-file run may aim at a file an in-place run holds, and standard input
// and output may be files of the run. A run replaces only what it read and
// created; where it cannot, it touches nothing and says so.
//
// A run is held at a chosen point by the fault library, which stops it with
// SIGSTOP just before a chosen call (no sleeping).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "sample.hpp"
#include "support.hpp"

namespace {

using namespace support;
using namespace sample;

// Exactly one line on standard error from the program; its text is the
// program's own, checked where a test knows it.
::testing::AssertionResult one_line_of(const program& p, const std::string& err)
{
    if (std::count(err.begin(), err.end(), '\n') != 1 || err.back() != '\n' ||
        !err.starts_with(std::string(p.name) + ": "))
        return ::testing::AssertionFailure() << "not one line of " << p.name << ": " << visible(err);
    return ::testing::AssertionSuccess();
}

const std::string open_in_run_reason =
    "cannot create: it is open in this run already (File already open): the input, or the file "
    "behind standard input or output";
const std::string locked_reason = "cannot create: another run or program holds a lock on it";
const std::string not_regular_reason =
    "cannot create: access refused (Path/File access error): a read-only file, a file that is not "
    "a regular file, or another user's file in a shared directory";

// ------------------------------------------------------------ a held run

// A run stopped just before its n-th call of a kind in the work directory.
held_run hold(const scratch& s, const program& p, const std::vector<std::string>& args,
              const char* kind, int n, const std::string& tag = "held")
{
    run_setup how;
    how.args = args;
    how.cwd = s.work;
    how.env = fault_env(s.work);
    how.env.emplace_back("FAULT_CALL", kind);
    how.env.emplace_back("FAULT_N", std::to_string(n));
    how.env.emplace_back("FAULT_STOP", "1");
    const held_run h = start_held(s, p, how, tag);
    EXPECT_TRUE(h.stopped) << "the run did not stop before " << kind << " call " << n;
    return h;
}

// The in-place run on NOTES.TXT held right before it syncs the temporary
// file: every line is written, and nothing has been deleted, linked or
// renamed yet.
held_run hold_before_replacement(const scratch& s, const program& p,
                                 const std::vector<std::string>& args = {"notes.txt"})
{
    return hold(s, p, args, "fsync", 1);
}

const std::string newer = "A newer text saved meanwhile\r\n";

std::string changed_line(const program& p, const scratch& s, const std::string& input,
                         const std::string& temporary)
{
    return std::string(p.name) + ": " + quoted_name(s.at(input)) +
           " changed during the run (another program wrote, replaced or removed it), so it was "
           "left as it is; the text converted from what was read is in " +
           quoted_name(s.at(temporary)) + "\n";
}

// A second in-place run on a name that shares the base, while the first
// holds NOTES.$$$: refused before it touches anything; the first completes.
TEST(SideBySide, SharedBaseNameIsRefusedWhileTheFirstRuns)
{
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        scratch s;
        write_file(s.at("notes.txt"), source);
        write_file(s.at("notes.doc"), "Another text\r\n");
        write_file(s.at("NOTES.BAK"), "An older backup\r\n");
        const held_run first = hold_before_replacement(s, p);
        const tree during = snapshot(s.work);

        const run_result second = run(s, p, {"notes.doc"});
        EXPECT_TRUE(exit_status(second.end, 1));
        EXPECT_EQ(second.out, std::string(banner) + report("Permission denied", p, "0005:0002"));
        EXPECT_EQ(second.err, error_line(p, "'NOTES.$$$': " + locked_reason));
        EXPECT_EQ(snapshot(s.work), during) << "the refused run touched a file";

        const run_result done = resume(first);
        EXPECT_TRUE(exited(done, 0)) << visible(done.err);
        EXPECT_EQ(snapshot(s.work), (tree{{"notes.txt", converted},
                                          {"notes.doc", "Another text\r\n"},
                                          {"NOTES.BAK", source}}));
    }
}

// Another writer changes the input while the run converts it: the run
// deletes, links and renames nothing, and says where the converted text of
// what it read is.
TEST(SideBySide, InputChangedDuringTheRun)
{
    struct change {
        const char* title;
        void (*make)(const std::string& path);
        std::string after;  // the input's text afterwards
    };
    const change changes[] = {
        {"an editor saves a new file over it",
         [](const std::string& path) {
             write_file(path + ".swp", newer);
             ASSERT_EQ(::rename((path + ".swp").c_str(), path.c_str()), 0);
         },
         newer},
        {"text is appended",
         [](const std::string& path) {
             const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::write(fd, "more\r\n", 6), 6);
             ::close(fd);
         },
         source + "more\r\n"},
        {"it is rewritten in place, same size",
         [](const std::string& path) {
             const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, "S", 1, 0), 1);
             ::close(fd);
         },
         source},
    };
    for (const program& p : both_programs) {
        for (const change& c : changes) {
            SCOPED_TRACE(std::string(p.name) + ": " + c.title);
            scratch s;
            write_file(s.at("notes.txt"), source);
            age(s.at("notes.txt"));
            const held_run h = hold_before_replacement(s, p);
            c.make(s.at("notes.txt"));
            const tree during = snapshot(s.work);

            const run_result r = resume(h);
            EXPECT_TRUE(exit_status(r.end, 1));
            EXPECT_EQ(r.out, shown);
            EXPECT_EQ(r.err, changed_line(p, s, "notes.txt", "NOTES.$$$"));
            EXPECT_EQ(snapshot(s.work), during) << "something was deleted, linked or renamed";
            EXPECT_EQ(read_file(s.at("NOTES.$$$")), converted);
            if (c.after != source) {
                EXPECT_EQ(read_file(s.at("notes.txt")), c.after);
            }
        }
    }
}

// The temporary name taken from under a held run (a stale-file sweep by
// hand, say): the run leaves the input as it is and does not claim the
// converted text is anywhere.
TEST(SideBySide, TemporaryFileTakenDuringTheRun)
{
    const program& p = kaldor;
    scratch s;
    write_file(s.at("notes.txt"), source);
    const held_run h = hold_before_replacement(s, p);
    ASSERT_EQ(::unlink(s.at("NOTES.$$$").c_str()), 0);
    write_file(s.at("NOTES.$$$"), "Someone else's file\r\n");

    const run_result r = resume(h);
    EXPECT_TRUE(exit_status(r.end, 1));
    EXPECT_EQ(r.out, shown);
    EXPECT_EQ(r.err, "kaldor: " + quoted_name(s.at("NOTES.$$$")) +
                         " is no longer this run's temporary file (another run or program "
                         "replaced or removed it), so " + quoted_name(s.at("notes.txt")) +
                         " was left as it is and the converted text was not kept\n");
    EXPECT_EQ(snapshot(s.work), (tree{{"notes.txt", source}, {"NOTES.$$$", "Someone else's file\r\n"}}));
}

// A new-file run whose output is the input of a held in-place run, or the
// output of another new-file run: refused ("Permission denied"), the file
// not emptied. A user's own flock(1) lock is honoured the same way.
TEST(SideBySide, NewFileRunOnAHeldFileIsRefused)
{
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        {
            scratch s;
            write_file(s.at("a.txt"), source);
            write_file(s.at("b.txt"), "Other words\r\n");
            const held_run h = hold_before_replacement(s, p, {"a.txt"});
            const run_result r = run(s, p, {"b.txt", "a.txt"});
            EXPECT_TRUE(exit_status(r.end, 1));
            EXPECT_EQ(r.out, std::string(banner) + report("Permission denied", p, "0005:0002"));
            EXPECT_EQ(r.err, error_line(p, "a.txt: " + locked_reason));
            EXPECT_EQ(read_file(s.at("a.txt")), source) << "the held input was emptied";
            EXPECT_TRUE(exited(resume(h), 0));
            EXPECT_EQ(read_file(s.at("a.txt")), converted);
        }
        {
            scratch s;
            write_file(s.at("a.txt"), source);
            write_file(s.at("b.txt"), "Other words\r\n");
            write_file(s.at("OUT.TXT"), "kept\r\n");
            const held_run h = hold(s, p, {"a.txt", "out.txt"}, "write", 1);
            const run_result r = run(s, p, {"b.txt", "out.txt"});
            EXPECT_TRUE(exit_status(r.end, 1));
            EXPECT_EQ(r.out, std::string(banner) + report("Permission denied", p, "0005:0002"));
            EXPECT_TRUE(exited(resume(h), 0));
            EXPECT_EQ(read_file(s.at("OUT.TXT")), converted);
        }
        {
            scratch s;
            write_file(s.at("a.txt"), source);
            write_file(s.at("OUT.TXT"), "kept\r\n");
            const int lock = ::open(s.at("OUT.TXT").c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(::flock(lock, LOCK_EX), 0);
            const run_result r = run(s, p, {"a.txt", "out.txt"});
            EXPECT_TRUE(exit_status(r.end, 1));
            EXPECT_EQ(r.err, error_line(p, "out.txt: " + locked_reason));
            EXPECT_EQ(read_file(s.at("OUT.TXT")), "kept\r\n");
            const run_result in_place = run(s, p, {"out.txt"});
            EXPECT_TRUE(exit_status(in_place.end, 1));
            EXPECT_EQ(in_place.err, error_line(p, s.at("OUT.TXT") + ": " + locked_reason));
            EXPECT_EQ(snapshot(s.work), (tree{{"a.txt", source}, {"OUT.TXT", "kept\r\n"}}));
            ::close(lock);
        }
    }
}

// ------------------------------------------------------------ a batch

// The batch of the README's recipe, many runs at a time on files that share
// base names (n000.txt, n000.doc, n000.me ...), each text naming its own
// file. Every input ends with its own converted text (exit 0) or its own
// original (exit 1); a backup holds the original of a file of its base
// whose run succeeded; and every line on standard error is the program's.
TEST(SideBySide, BatchOnSharedBaseNames)
{
    const program& p = kaldor;
    constexpr int bases = 24;
    const char* const extensions[] = {"txt", "doc", "me"};
    constexpr std::size_t at_once = 16;
    constexpr int rounds = 10;
    const std::string body = "  A \"quoted\" <word> and \\Bbold\\b text\r\n";
    const std::string converted_body = convert_cleanly(p, body).converted;
    std::mt19937 random(2026);
    int refused = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        scratch s;
        std::vector<std::string> names;
        for (int b = 0; b < bases; ++b)
            for (const char* ext : extensions) {
                char name[16];
                std::snprintf(name, sizeof name, "n%03d.%s", b, ext);
                names.push_back(name);
                write_file(s.at(name), std::string("File ") + name + "\r\n" + body);
            }
        std::shuffle(names.begin(), names.end(), random);

        struct started {
            pid_t pid;
            std::string name;
        };
        std::vector<started> running;
        std::map<std::string, int> status;
        std::size_t next = 0;
        const auto reap_one = [&] {
            const started r = running.front();
            running.erase(running.begin());
            const ending e = wait_bounded(r.pid, 60000);
            ASSERT_GE(e.exit_code, 0) << r.name << " did not end by itself";
            status[r.name] = e.exit_code;
        };
        while (next < names.size() || !running.empty()) {
            while (next < names.size() && running.size() < at_once) {
                run_setup how;
                how.args = {names[next]};
                how.cwd = s.work;
                const std::string err = s.root + "/" + names[next] + ".err";
                how.stderr_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                how.stdout_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
                running.push_back({spawn(p, how), names[next]});
                ::close(how.stderr_fd);
                ::close(how.stdout_fd);
                ++next;
            }
            reap_one();
            if (HasFatalFailure())
                return;
        }

        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            const std::string original = "File " + name + "\r\n" + body;
            const std::string err = read_file(s.root + "/" + name + ".err");
            const auto text = read_if_present(s.at(name));
            ASSERT_TRUE(text.has_value()) << "the input is missing";
            if (status[name] == 0) {
                EXPECT_EQ(*text, "File " + name + "\r\n" + converted_body);
                EXPECT_EQ(err, "");
            } else {
                ++refused;
                EXPECT_EQ(status[name], 1);
                EXPECT_EQ(*text, original) << "a refused run changed its input";
                EXPECT_TRUE(one_line_of(p, err));
                // A line that says where a converted text is names this
                // run's own temporary file.
                if (const auto at = err.find(" is in "); at != std::string::npos) {
                    std::string base = name.substr(0, name.find('.'));
                    std::transform(base.begin(), base.end(), base.begin(), ::toupper);
                    EXPECT_NE(err.find(s.at(base + ".$$$"), at), std::string::npos) << err;
                }
            }
        }
        // Each backup is the original of a file of its base whose run succeeded.
        for (const std::string& entry : list_dir(s.work)) {
            if (!entry.ends_with(".BAK"))
                continue;
            const std::string backup = read_file(s.at(entry));
            bool owned = false;
            for (const char* ext : extensions) {
                std::string name = entry.substr(0, entry.size() - 4) + "." + ext;
                std::transform(name.begin(), name.end(), name.begin(), ::tolower);
                owned = owned || (status[name] == 0 && backup == "File " + name + "\r\n" + body);
            }
            EXPECT_TRUE(owned) << entry << " holds " << visible(backup);
        }
    }
    // Refusals happen only when runs meet; none is required, but the batch
    // must have finished every file one way or the other.
    RecordProperty("refused", refused);
}

// ------------------------------------------------------------ table cases

int open_for_output(const std::string& path, bool append)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
}

// Standard input and output as files of the run: "File already open" at the
// open of the output, before anything is created, emptied or deleted; the
// file then holds only what the redirection and the run's own standard
// output put there.
TEST(SideBySide, StandardHandlesAreFilesOfTheRun)
{
    struct handle_case {
        const char* title;
        std::vector<std::string> args;
        const char* stdout_file;  // standard output redirected there
        bool append;
        const char* stdin_file;   // standard input from there, when set
        tree before;
        const char* named;        // the file the line on standard error names, as shown
        bool host_path;           // by its host path
    };
    const std::string log = "my own log\r\n";
    const handle_case cases[] = {
        {"kaldor CON a.txt < a.txt", {"CON", "a.txt"}, nullptr, false, "a.txt", {{"a.txt", source}},
         "a.txt", false},
        {"kaldor a.txt >> a.txt", {"a.txt"}, "a.txt", true, nullptr, {{"a.txt", source}}, "a.txt",
         true},
        {"kaldor a.txt out.txt >> a.txt", {"a.txt", "out.txt"}, "a.txt", true, nullptr,
         {{"a.txt", source}}, "out.txt", false},
        {"kaldor a.txt b.txt >> b.txt", {"a.txt", "b.txt"}, "b.txt", true, nullptr,
         {{"a.txt", source}, {"b.txt", log}}, "b.txt", false},
        {"kaldor a.txt > A.BAK", {"a.txt"}, "A.BAK", false, nullptr,
         {{"a.txt", source}, {"A.BAK", log}}, "A.BAK", true},
        {"kaldor a.txt > A.$$$", {"a.txt"}, "A.$$$", false, nullptr,
         {{"a.txt", source}, {"A.$$$", log}}, "'A.$$$'", false},
        {"kaldor a.txt >> a.bak (another spelling)", {"a.txt"}, "a.bak", true, nullptr,
         {{"a.txt", source}, {"a.bak", log}}, "a.bak", true},
    };
    for (const program& p : both_programs) {
        for (const handle_case& c : cases) {
            SCOPED_TRACE(std::string(p.name) + ": " + c.title);
            scratch s;
            populate(s.work, c.before);
            run_setup how;
            how.args = c.args;
            int out = -1;
            std::string redirected_before;
            if (c.stdout_file != nullptr) {
                out = open_for_output(s.at(c.stdout_file), c.append);
                how.stdout_fd = out;
                redirected_before = c.append ? c.before.at(c.stdout_file) : "";
            }
            if (c.stdin_file != nullptr)
                how.stdin_path = s.at(c.stdin_file);
            run_result r = run_with(s, p, how);
            if (out >= 0) {
                ::close(out);
                r.out = read_file(s.at(c.stdout_file)).substr(redirected_before.size());
            }
            EXPECT_TRUE(exit_status(r.end, 1));
            EXPECT_EQ(r.out, std::string(banner) + report("File already open", p, "0005:0002"));
            EXPECT_EQ(r.err, error_line(p, (c.host_path ? s.at(c.named) : std::string(c.named)) +
                                               ": " + open_in_run_reason));
            tree after = c.before;
            if (c.stdout_file != nullptr)
                after[c.stdout_file] = redirected_before + r.out;
            EXPECT_EQ(snapshot(s.work), after);
        }
        // CON as the output is standard output itself, never refused.
        scratch s;
        write_file(s.at("in.txt"), source);
        const int out = open_for_output(s.at("log.txt"), false);
        run_setup how;
        how.args = {"in.txt", "CON"};
        how.stdout_fd = out;
        const run_result r = run_with(s, p, how);
        ::close(out);
        EXPECT_TRUE(exited(r, 0));
        // Each line is shown, then written to CON: twice in turn.
        EXPECT_EQ(read_file(s.at("log.txt")),
                  std::string(banner) + "Say <169>hi<170>\r\nSay <169>hi<170>\r\n<<x>>\r\n<<x>>\r\n");
    }
}

// Only regular files are replaced in place: a device node or a FIFO is
// refused at the open of the output and nothing is created or renamed.
TEST(SideBySide, OnlyRegularFilesAreReplaced)
{
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        {
            scratch s;
            ASSERT_EQ(::mkfifo(s.at("pipe.txt").c_str(), 0644), 0);
            run_setup how;
            how.args = {"pipe.txt"};
            how.cwd = s.work;
            const std::string out = s.root + "/fifo.out";
            how.stdout_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            how.stderr_fd = ::open((s.root + "/fifo.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const pid_t pid = spawn(p, how);
            ::close(how.stdout_fd);
            ::close(how.stderr_fd);
            // The writer: the run opens the FIFO for reading, then refuses.
            const int w = ::open(s.at("pipe.txt").c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(w, 0);
            (void)!::write(w, source.data(), source.size());
            ::close(w);
            const ending e = wait_bounded(pid, 30000);
            EXPECT_TRUE(exit_status(e, 1));
            EXPECT_EQ(read_file(out), std::string(banner) + report("Path/File access error", p, "0005:0002"));
            EXPECT_EQ(read_file(s.root + "/fifo.err"), error_line(p, s.at("pipe.txt") + ": " + not_regular_reason));
            struct stat st;
            ASSERT_EQ(::lstat(s.at("pipe.txt").c_str(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
            EXPECT_EQ(list_dir(s.work), std::vector<std::string>{"pipe.txt"});
        }
        if (::geteuid() != 0) {
            GTEST_SKIP() << "making a device node (mknod) needs root";
        }
        scratch s;
        ASSERT_EQ(::mknod(s.at("mynull").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        make_symlink("mynull", s.at("link.txt"));
        for (const char* name : {"mynull", "link.txt"}) {
            SCOPED_TRACE(name);
            const run_result r = run(s, p, {name});
            EXPECT_TRUE(exit_status(r.end, 1));
            EXPECT_EQ(r.out, std::string(banner) + report("Path/File access error", p, "0005:0002"));
            EXPECT_EQ(r.err, error_line(p, s.at(name) + ": " + not_regular_reason));
            struct stat st;
            ASSERT_EQ(::lstat(s.at("mynull").c_str(), &st), 0);
            EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device node was replaced";
            EXPECT_EQ(list_dir(s.work), (std::vector<std::string>{"link.txt", "mynull"}));
        }
    }
}

// The backup name is taken by any spelling: with NOTES.BAK and notes.bak
// both there, the old backup the name leads to goes, the other spelling
// stays, and the backup step fails because the name is taken, as on DOS.
TEST(SideBySide, BackupNameTakenByAnotherSpelling)
{
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        scratch s;
        populate(s.work, {{"notes.txt", source}, {"NOTES.BAK", "old\r\n"}, {"notes.bak", "mine\r\n"}});
        const run_result r = run(s, p, {"notes.txt"});
        EXPECT_TRUE(exit_status(r.end, 1));
        EXPECT_EQ(r.out, shown);
        EXPECT_EQ(r.err, backup_failed_line(p, s.at("notes.txt"), s.at("NOTES.BAK"),
                                            s.at("NOTES.$$$"), EEXIST,
                                            quoted_name(s.at("notes.bak")) +
                                                " is there too, and on DOS it is the same name as " +
                                                quoted_name(s.at("NOTES.BAK")) +
                                                "; rename or remove it and run again"));
        EXPECT_EQ(snapshot(s.work), (tree{{"notes.txt", source},
                                          {"notes.bak", "mine\r\n"},
                                          {"NOTES.$$$", converted}}));
    }
}

}  // namespace
