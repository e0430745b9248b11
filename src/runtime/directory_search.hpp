// The host entries that DOS components name in one host directory: for each
// component, the exact upper-case spelling if it is there, else the first in
// byte order of the entries whose a-z upper-casing is the component.
//
// There are two ways to find them, with the same answers. A read of the
// whole directory looks at every entry once, for all the components at
// once. A probe looks up each case spelling of a component by name (an 8.3
// name of k letters has 2^k of them, at most 2,048) in byte order, so that
// the first one there is the one the read picks. A directory is read where
// it is small beside the spellings to look up, and probed where it is
// large, so that a run's work in a directory of 50,000 files grows with its
// names and not with the directory.
#pragma once

#include <string>
#include <vector>

#include "runtime/errors.hpp"

namespace runtime {

enum class directory_search { undecided, read, probe };

// The host entry of dir that each component names, or empty. how is the way
// to search: undecided lets the directory's size choose, and the way taken
// is left there, so that a second look at the directory is made the same
// way; read or probe is taken as asked. Either way falls back on the other
// where it cannot decide: a directory that may be searched but not read is
// probed, a spelling the host refuses to look up for another reason than
// a missing name makes the directory read. Returns why the directory could
// not be read where that is not a missing name (memory, descriptors).
error find_entries(const std::string& dir, const std::vector<const std::string*>& components,
                   std::vector<std::string>& found, directory_search& how);

}  // namespace runtime
