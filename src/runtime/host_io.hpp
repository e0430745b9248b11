// Small host calls shared by the files and the console: the program's one
// write loop, and every rename, lock and directory sync.
#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>

namespace runtime {

// The pieces one write takes at most (writev): as many as the host takes,
// 1024 at most (Linux, macOS and the BSDs take 1024; POSIX promises 16).
#if defined(IOV_MAX)
constexpr std::size_t pieces_per_write = IOV_MAX < 1024 ? IOV_MAX : 1024;
#else
constexpr std::size_t pieces_per_write = 16;
#endif

// Writes all of data to fd: the one write loop of the program, for the
// files, the console and standard error. It takes up short writes and
// interrupted calls, and where fd would block (a non-blocking descriptor
// with a slow reader) waits until it can go on: nothing is dropped.
// Returns 0, or the errno of the refusal (ENOSPC when the host took nothing).
int write_all(int fd, std::string_view data);

// write_all for count pieces in turn, gathered into as few calls as the
// host allows (writev; one piece alone goes through write). The pieces are
// used up as they are written.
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

// True where the errno of a call beyond POSIX (a rename that never
// replaces, the exchange) says that the host or the file system does not
// do it, so that another way is taken.
bool unsupported_here(int e);

// Gives the file open on fd the name to as well, through the descriptor
// (linkat with AT_EMPTY_PATH, else /proc/self/fd/N), whatever name leads to
// the file now. Returns 0 or the errno; ENOENT, EINVAL or EXDEV where this
// way is closed (no privilege for an empty path, no /proc, a file that has
// no name left, a file on another file system reached through a symbolic
// link).
int link_descriptor(int fd, const std::string& to);

// Swaps two names in one step (renameat2 RENAME_EXCHANGE, or renamex_np
// RENAME_SWAP). Returns 0 or an errno: ENOSYS where the host has no such
// call, EINVAL or ENOTSUP where the file system cannot.
int exchange_names(const std::string& a, const std::string& b);

// Makes the entries of the directory dir durable; never reports, and takes
// no memory.
void sync_directory(const std::string& dir);

}  // namespace runtime
