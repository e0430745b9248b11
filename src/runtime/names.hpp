// DOS file names on a POSIX host: the single drive C: is the host's root, and
// a name is checked and resolved as DOS would before any host call is made.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/errors.hpp"

namespace runtime {

enum class device { none, con, nul, other };

struct dos_name {
    error err = error::none;
    // The resolved path from the root: first the host's working directory as
    // it is (for a relative name), then the name's own upper-case components.
    std::vector<std::string> parts;
    std::size_t host_parts = 0;  // how many of parts come from the working directory
    bool relative = false;       // the name starts at the working directory
    device kind = device::none;  // a DOS device, or none for a file
    std::string full;            // "C:\" and the parts joined with "\"
    // The name as it is counted against path_limit: "C:\" and the name's own
    // components after "." and ".." are resolved among them. An absolute
    // name gives full; a relative one leaves the working directory out, and
    // keeps a ".." that has nothing of the name before it.
    std::string counted;
};

// Longest name, "C:\" included, as counted above.
constexpr std::size_t path_limit = 129;

// Checks and resolves name against the host working directory cwd (an
// absolute host path). Letters are upper-cased, "/" counts as "\", "." and
// ".." are resolved, and each component gets the DOS form (a full stop
// before a ninth character). A refused name gives Bad file name; another
// drive than C: gives Device unavailable. The device names are found in any
// directory and with any extension. The working directory's own components
// are taken as they are: never refused, rewritten or counted.
dos_name normalise_name(std::string_view name, std::string_view cwd);

// Why no DOS name reaches a host file that the user named as a host path
// (name as given, "/" between its parts), in plain words for a user with
// Unix habits: a byte a DOS name cannot hold, a full stop in a directory
// name, more than one full stop, more than 8 characters before the full
// stop or 3 after it, a path longer than the limit, another drive. Empty
// when the name breaks none of these rules.
std::string why_no_dos_name(std::string_view name);

}  // namespace runtime
