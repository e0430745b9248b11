// What the tests of the in-place replacement's windows share: the actions of
// another program on the input, the texts, the lines a changed input ends
// with, and a run held by the fault library at chosen calls while those
// actions land.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support.hpp"

namespace window {

using namespace support;

// What another program does to the input while the run is held.
enum class action {
    save,     // a new version renamed over IN.TXT, as editors save
    removal,  // IN.TXT removed
    append,   // a line written to the end of the input's own file, through a
              // descriptor opened before the run (a program that keeps it open)
};
inline constexpr action actions[] = {action::save, action::removal, action::append};
const char* name_of(action a);
void PrintTo(action a, std::ostream* os);

inline const std::string newer = "A newer text saved meanwhile\r\n";
inline const std::string newest = "The newest text, saved after that\r\n";
inline const std::string more = "more\r\n";
inline const std::string old_backup = "An older backup\r\n";

// The input, with the line appended and appended twice, and what a clean
// run makes of each and of the saved version.
struct texts {
    std::string original, appended, appended_twice;
    reference of_original, of_appended, of_newer;
};
const texts& the_texts();

// What a run must end with.
struct outcome {
    int status = 0;
    std::string out, err;
    tree files;
};

// The line of a run that found the input changed, from its clauses, with
// the names of the scratch directory s quoted.
struct lines {
    const scratch& s;
    bool had_old_backup = false;
    std::string q(const char* name) const { return quoted_name(s.at(name)); }
    std::string changed(const std::string& clauses) const;
    std::string converted() const;
    std::string not_kept() const;
    std::string other_in_temporary() const;
    std::string backup_kept() const;
    std::string backup_deleted() const;
};

// IN.TXT holding the original, and IN.BAK the older backup where old.
void prepare(const scratch& s, bool old);

// A save writes saved; an append writes through append_fd.
void act(const scratch& s, action a, int append_fd, const std::string& saved = newer);

// Runs `kaldor IN.TXT` in s with the fault settings of env (their stops),
// acting at each stop in turn: the first save writes newer, a later one
// newest; an append writes through append_fd.
run_result run_acting(const scratch& s, const env_list& env, const std::vector<action>& at_stops,
                      int append_fd);

// The same with what is done at each stop given.
run_result run_holding(const scratch& s, const env_list& env,
                       const std::vector<std::function<void()>>& at_stops);

void expect_outcome(const scratch& s, const run_result& r, const outcome& x);

}  // namespace window
