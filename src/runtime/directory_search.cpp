#include "runtime/directory_search.hpp"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// KALDOR_NAME_LOOKUP (set by the build, for the tests only): 0 lets each
// directory's size choose the way, 1 always reads, 2 always probes, so that
// every rule of names can be tested both ways.
#ifndef KALDOR_NAME_LOOKUP
#define KALDOR_NAME_LOOKUP 0
#endif

namespace runtime {
namespace {

// An 8.3 component has at most 11 letters; one with more is read.
constexpr std::size_t max_probed_letters = 11;

// A directory is probed where its size is at least this many bytes for each
// spelling to look up: a looked-up spelling that is not there costs the host
// about as much as reading ten entries of tmpfs or three of ext4, and
// those take 20 to 30 bytes of a directory's size each. So neither way
// costs much more than the other where the size is near this bound.
constexpr off_t directory_bytes_per_spelling = 128;

// A read whose directory's size did not say it is large (a file system
// whose directories have no size) stops after this many entries for each
// spelling, and the probe is taken instead.
constexpr std::size_t entries_per_spelling = 8;

std::string join(const std::string& dir, const std::string& entry)
{
    std::string p = dir;
    if (p.empty() || p.back() != '/')
        p += '/';
    p += entry;
    return p;
}

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// The number of case spellings of the component, or 0 where there are too
// many to probe.
std::size_t spellings_of(const std::string& component)
{
    std::size_t letters = 0;
    for (const char c : component)
        letters += is_upper(c);
    return letters > max_probed_letters ? 0 : std::size_t{1} << letters;
}

// A directory that cannot be read for want of memory or descriptors: the
// name is not missing, the run is short of something.
error unreadable_directory(int e)
{
    return e == ENOMEM ? error::out_of_memory
           : e == EMFILE || e == ENFILE ? error::too_many_files
                                        : error::none;
}

// True when the entry's name, upper-cased a-z, is the component.
bool entry_names(const char* entry, const std::string& component)
{
    std::size_t i = 0;
    for (; i < component.size(); ++i) {
        const char c = entry[i];
        if (c == '\0' || (c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c) != component[i])
            return false;
    }
    return entry[i] == '\0';
}

enum class read_end { whole, cut_short, refused };

// One read of dir for the components: for each, the first matching entry in
// byte order (strcmp compares bytes as unsigned). With a limit, the read
// stops after that many entries and gives cut_short. A directory that may
// be searched but not read gives refused.
read_end read_directory(const std::string& dir, const std::vector<const std::string*>& components,
                        std::vector<std::string>& best, std::size_t limit, error& err)
{
    best.assign(components.size(), std::string());
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        const int e = errno;
        err = unreadable_directory(e);
        return e == EACCES ? read_end::refused : read_end::whole;
    }
    std::size_t seen = 0;
    while (const dirent* e = ::readdir(d)) {
        if (limit != 0 && ++seen > limit) {
            ::closedir(d);
            return read_end::cut_short;
        }
        for (std::size_t k = 0; k < components.size(); ++k)
            if (entry_names(e->d_name, *components[k]) &&
                (best[k].empty() || std::strcmp(e->d_name, best[k].c_str()) < 0))
                best[k] = e->d_name;
    }
    ::closedir(d);
    return read_end::whole;
}

enum class probe_end { found, none, undecided };

// Looks the case spellings of the component up in dir in byte order, the
// upper-case form of a letter before the lower-case one, so that the first
// one there is the first in byte order. The exact upper-case spelling was
// looked at just before and is left out. Relative to dir_fd where the
// directory could be opened, by the whole path otherwise.
probe_end probe_spellings(int dir_fd, const std::string& dir, const std::string& component,
                          std::string& found)
{
    if (spellings_of(component) == 0)
        return probe_end::undecided;
    std::size_t letters[max_probed_letters];
    std::size_t k = 0;
    for (std::size_t i = 0; i < component.size(); ++i)
        if (is_upper(component[i]))
            letters[k++] = i;
    std::string name = dir_fd >= 0 ? component : join(dir, component);
    const std::size_t base = name.size() - component.size();
    for (std::size_t spelling = 1; spelling < (std::size_t{1} << k); ++spelling) {
        // The first letter is the highest bit: a set bit is a lower-case letter.
        for (std::size_t j = 0; j < k; ++j) {
            const char upper = component[letters[j]];
            const bool lower = (spelling >> (k - 1 - j)) & 1;
            name[base + letters[j]] = lower ? static_cast<char>(upper - 'A' + 'a') : upper;
        }
        struct stat st;
        const int r = dir_fd >= 0 ? ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW)
                                  : ::lstat(name.c_str(), &st);
        if (r == 0) {
            found = name.substr(base);
            return probe_end::found;
        }
        if (errno != ENOENT)
            return probe_end::undecided;
    }
    return probe_end::none;
}

// Probes every component; false where one could not be decided.
bool probe_all(const std::string& dir, const std::vector<const std::string*>& components,
               std::vector<std::string>& best)
{
    best.assign(components.size(), std::string());
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool decided = true;
    for (std::size_t k = 0; k < components.size() && decided; ++k)
        decided = probe_spellings(dir_fd, dir, *components[k], best[k]) != probe_end::undecided;
    if (dir_fd >= 0)
        ::close(dir_fd);
    return decided;
}

// The way to search dir for that many spellings (0: one of the components
// has too many to probe).
directory_search choose(const std::string& dir, std::size_t spellings)
{
    if (spellings == 0 || KALDOR_NAME_LOOKUP == 1)
        return directory_search::read;
    if (KALDOR_NAME_LOOKUP == 2)
        return directory_search::probe;
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0)
        return directory_search::read;
    return st.st_size / directory_bytes_per_spelling >= static_cast<off_t>(spellings)
               ? directory_search::probe
               : directory_search::read;
}

// The components that are not there under their exact spelling, which the
// directory must be searched for.
struct to_search {
    std::vector<const std::string*> components;
    std::vector<std::size_t> at;  // the place of each among all
    std::size_t spellings = 0;    // their spellings, all told
    bool all_probed = true;       // none has too many spellings to probe
};

// Looks each component up under its exact spelling first: found where it
// is there, else left to the search.
to_search look_up_exact(const std::string& dir, const std::vector<const std::string*>& components,
                        std::vector<std::string>& found)
{
    to_search open;
    for (std::size_t k = 0; k < components.size(); ++k) {
        struct stat st;
        if (::lstat(join(dir, *components[k]).c_str(), &st) == 0) {
            found[k] = *components[k];
            continue;
        }
        open.components.push_back(components[k]);
        open.at.push_back(k);
        const std::size_t s = spellings_of(*components[k]);
        open.all_probed = open.all_probed && s != 0;
        open.spellings += s;
    }
    return open;
}

// Searches dir for the components in the way chosen; a read that a large
// directory cuts short, or a probe that cannot decide, is done the other
// way. chosen_here: the way was chosen for this search, not given.
error search(const std::string& dir, const to_search& open, std::vector<std::string>& best,
             directory_search& how, bool chosen_here)
{
    error err = error::none;
    if (how == directory_search::probe) {
        if (!probe_all(dir, open.components, best))
            read_directory(dir, open.components, best, 0, err);
        return err;
    }
    const std::size_t limit = chosen_here && KALDOR_NAME_LOOKUP == 0 && open.all_probed
                                  ? entries_per_spelling * open.spellings
                                  : 0;
    switch (read_directory(dir, open.components, best, limit, err)) {
    case read_end::whole: break;
    case read_end::cut_short:
        how = directory_search::probe;
        if (!probe_all(dir, open.components, best))
            read_directory(dir, open.components, best, 0, err);
        break;
    case read_end::refused:
        // Names can still be looked up where the entries cannot be listed.
        if (open.all_probed && !probe_all(dir, open.components, best))
            best.assign(open.components.size(), std::string());
        break;
    }
    return err;
}

}  // namespace

error find_entries(const std::string& dir, const std::vector<const std::string*>& components,
                   std::vector<std::string>& found, directory_search& how)
{
    found.assign(components.size(), std::string());
    const to_search open = look_up_exact(dir, components, found);
    if (open.components.empty())
        return error::none;
    const bool chosen_here = how == directory_search::undecided;
    if (chosen_here)
        how = choose(dir, open.all_probed ? open.spellings : 0);
    std::vector<std::string> best;
    const error err = search(dir, open, best, how, chosen_here);
    for (std::size_t i = 0; i < open.at.size(); ++i)
        found[open.at[i]] = best[i];
    return err;
}

}  // namespace runtime
