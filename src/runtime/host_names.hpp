// Where a DOS name leads on the host: each component looked up in its host
// directory without regard to case, and the host spelling of every file the
// run has met, so that a file it creates again under such a name keeps it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/directory_search.hpp"
#include "runtime/errors.hpp"
#include "runtime/names.hpp"

namespace runtime {

struct host_file {
    error err = error::none;  // the name is refused, or a directory on its way is missing
    device kind = device::none;
    std::string host;         // the host path; empty for a device
    std::string dos;          // the DOS form of the whole path, by which it is remembered
    bool exists = false;      // an entry of that name is there now
    // A relative name where the look at the working directory failed with
    // this errno (it was removed, or its path is too long): the name leads
    // nowhere, and err is "Path not found".
    int directory_errno = 0;
    // How its directory was searched, so that a second look searches it
    // the same way (undecided where no search was needed).
    directory_search search = directory_search::undecided;
};

// Looks the name up from the working directory. Changes nothing: a later
// look finds the same host spelling only once remember() has recorded it.
host_file locate(std::string_view name);

// locate() for several names at once, searching each directory at most
// once for the names that are not there under their upper-case spelling.
std::vector<host_file> locate_together(const std::vector<std::string_view>& names);

// Looks the last component of f up again in the directory it was found
// in, as the directory is now, and in the way it was searched then.
host_file look_again(const host_file& f);

// What stands at a host path, links followed: for the reason a name the
// user typed was not found.
enum class host_entry { missing, file, directory };
host_entry host_entry_of(const std::string& host_path);

// The directory that holds the entry at a host path: "/" for an entry of
// the root, "." for a name without a directory.
std::string directory_of(std::string_view host_path);

// Records the host spelling of f for the rest of the run.
void remember(const host_file& f);

}  // namespace runtime
