/*
 * Carries out host calls for writing, locking, renaming, linking and syncing, and hands most
 * refusals back as errno values. Both write_all forms end in one loop, which gathers pieces in the
 * static write_list, so two gathered writes must not overlap. rename_no_replace asks
 * unsupported_here whether a refusal allows its second way, a link followed by an unlink.
 */
#include "runtime/host_io.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "runtime/host_config.hpp"

namespace runtime {

namespace {

// One writev's share of the pieces: 16 KiB, off the stack.
iovec write_list[pieces_per_write];

// Waits until fd takes bytes again.
void wait_until_writable(int fd)
{
    // The wait has no time limit. Errors and hang-ups end it too, and the write tried next then
    // reports them.
    pollfd ready{fd, POLLOUT, 0};
    while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
    }
}

}  // namespace

int write_all(int fd, std::string_view data) { return write_all(fd, &data, 1); }

int write_all(int fd, std::string_view* pieces, std::size_t count)
{
    // The first piece offered must hold bytes: a write of nothing returns 0, which the loop below
    // would take for a full disk.
    while (count > 0 && pieces->empty()) {
        ++pieces;
        --count;
    }
    while (count > 0) {
        const std::size_t n = count < pieces_per_write ? count : pieces_per_write;
        for (std::size_t i = 0; i < n; ++i)
            write_list[i] = iovec{const_cast<char*>(pieces[i].data()), pieces[i].size()};
        const ssize_t done = n == 1 ? ::write(fd, pieces->data(), pieces->size())
                                    : ::writev(fd, write_list, static_cast<int>(n));
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wait_until_writable(fd);
            continue;
        }
        if (done <= 0)
            return done == 0 ? ENOSPC : errno;
        // Drop what the host took: whole pieces, then the front of one.
        auto left = static_cast<std::size_t>(done);
        // With pieces of 3 and 5 bytes and 4 taken, the first piece goes, left becomes 1, and the
        // second keeps its last 4 bytes.
        while (count > 0 && left >= pieces->size()) {
            left -= pieces->size();
            ++pieces;
            --count;
        }
        if (count > 0)
            pieces->remove_prefix(left);
        while (count > 0 && pieces->empty()) {
            ++pieces;
            --count;
        }
    }
    return 0;
}

void close_quietly(int fd)
{
    // This also passes over the -1 of a failed open.
    if (fd > STDERR_FILENO)
        ::close(fd);
}

bool unsupported_here(int e)
{
    return e == EINVAL || e == ENOSYS || e == ENOTSUP || e == EOPNOTSUPP;
}

int lock_now(int fd)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return 0;
    const int e = errno;
    return e == ENOLCK || e == EINVAL || e == ENOTSUP || e == EOPNOTSUPP ? 0 : e;
}

int rename_no_replace(const std::string& from, const std::string& to)
{
#if KALDOR_HAVE_RENAMEAT2
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // A refusal such as EEXIST is final; falling through is only for a call that cannot be done
    // here.
    if (!unsupported_here(errno))
        return errno;
#elif KALDOR_HAVE_RENAMEX_NP
    if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0)
        return 0;
    if (!unsupported_here(errno))
        return errno;
#endif
    // The file system or the host cannot say "no replace" in the rename:
    // a second name, which the host refuses when it is taken, and the old
    // name removed.
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0)
        return errno;
    // Until this succeeds both names lead to the file.
    if (::unlink(from.c_str()) != 0) {
        // Saved first, since the next unlink may overwrite errno.
        const int e = errno;
        ::unlink(to.c_str());  // the link just made: the file keeps its old name only
        return e;
    }
    return 0;
}

int link_descriptor(int fd, const std::string& to)
{
#ifdef AT_EMPTY_PATH
    if (::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    if (errno != ENOENT && errno != EINVAL)
        return errno;
#endif
    // The prefix takes 14 characters, so a ten-digit descriptor and the final null still fit.
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    // The /proc entry is itself a symbolic link, so it must be followed to reach the open file.
    return ::linkat(AT_FDCWD, path, AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

int exchange_names(const std::string& a, const std::string& b)
{
#if KALDOR_HAVE_RENAMEAT2
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
#elif KALDOR_HAVE_RENAMEX_NP
    return ::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0 ? 0 : errno;
#else
    (void)a;
    (void)b;
    // unsupported_here accepts this value, so a caller can treat it like a file system's refusal.
    return ENOSYS;
#endif
}

void sync_directory(const std::string& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace runtime
