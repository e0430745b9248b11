// Small host calls shared by the files and the console: every write loop,
// rename and directory sync of the program goes through here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace runtime {

// Writes all of data to fd, taking up short writes and interrupted calls.
// Returns 0, or the errno of the refusal (ENOSPC when the host took nothing).
int write_all(int fd, std::string_view data);

// write_all for count pieces in turn, gathered into few calls (writev; one
// piece alone goes through write).
int write_all(int fd, std::string_view* pieces, std::size_t count);

// Closes fd unless it is one of the standard descriptors.
void close_quietly(int fd);

// Takes an exclusive advisory lock (flock) on fd without waiting. Returns
// 0 when the run holds it, or when the file system keeps no locks (the run
// then goes on unlocked); EWOULDBLOCK when another run or program holds
// it; else the errno of the refusal.
int lock_now(int fd);

// Renames without ever replacing: by the host's no-replace rename, or where
// there is none (or the file system refuses it) by a second name (link) and
// the removal of the first, never by a look followed by a plain rename.
// Returns 0 or an errno: EEXIST when to is taken, and where the host
// refuses the link, its errno (EPERM, EMLINK, ENOTSUP, EXDEV ...), so that
// the caller can choose another way.
int rename_no_replace(const std::string& from, const std::string& to);

// Swaps two names in one step (renameat2 RENAME_EXCHANGE, or renamex_np
// RENAME_SWAP). Returns 0 or an errno: ENOSYS where the host has no such
// call, EINVAL or ENOTSUP where the file system cannot.
int exchange_names(const std::string& a, const std::string& b);

// Makes the entries of the directory dir durable; never reports, and takes
// no memory.
void sync_directory(const std::string& dir);

}  // namespace runtime
