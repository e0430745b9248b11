// Scratch directories, files, snapshots of directory trees.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support.hpp"

namespace support {
namespace {

// Gives a test its own directory tree on disk and turns such trees into maps and back. populate
// writes a map out and snapshot reads one in the same notation, so a test can compare before and
// after as plain values. scratch ties the tree to an object's lifetime: the constructor makes root
// and work, the destructor removes both. Most failed system calls become exceptions here, with the
// text of the current errno in the message.
[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Level 0 is the starting directory, which is left for remove_below to decide on. The walk that
// calls this is depth first, so a directory's contents are visited before the directory itself.
// Returning 0 keeps the walk going even when one entry could not be removed.
int remove_entry(const char* path, const struct stat*, int, struct FTW* at)
{
    if (at->level > 0)
        ::remove(path);
    return 0;
}

// Removes everything below dir (dir itself too when keep_top is false),
// making read-only directories writable first.
void remove_below(const std::string& dir, bool keep_top)
{
    ::nftw(dir.c_str(), [](const char* path, const struct stat* st, int type, struct FTW*) {
        // Deleting an entry needs write permission on the directory holding it, so this pass has
        // to finish before the removing one. A directory of mode 0555 becomes 0755.
        if (type == FTW_D)
            ::chmod(path, (st->st_mode & 07777) | 0700);
        return 0;
    }, 32, FTW_PHYS);
    ::nftw(dir.c_str(), remove_entry, 32, FTW_DEPTH | FTW_PHYS);
    if (!keep_top)
        ::rmdir(dir.c_str());
}

void snapshot_into(const std::string& dir, const std::string& prefix, tree& t)
{
    for (const std::string& name : list_dir(dir)) {
        const std::string path = dir + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            fail("lstat " + path);
        if (S_ISDIR(st.st_mode)) {
            t[prefix + name + "/"] = "";
            snapshot_into(path, prefix + name + "/", t);
        } else if (S_ISLNK(st.st_mode)) {
            // readlink adds no terminating NUL, so the length it returns sets the end of the
            // string.
            char target[4096];
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
            if (n < 0)
                fail("readlink " + path);
            t[prefix + name + "@"] = std::string(target, static_cast<std::size_t>(n));
        } else if (S_ISREG(st.st_mode)) {
            t[prefix + name] = read_file(path);
        } else {
            // Other kinds of entry are recorded by name only; opening a FIFO to read it could
            // block.
            t[prefix + name + "?"] = "";
        }
    }
}

}  // namespace

scratch::scratch()
{
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the six X characters in place, so afterwards this string is the directory's
    // actual name.
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/keXXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        fail("mkdtemp " + pattern);
    char real[4096];
    if (::realpath(pattern.c_str(), real) == nullptr)
        fail("realpath " + pattern);
    root = real;
    work = root + "/work";
    make_dir(work);
}

scratch::~scratch() { remove_below(root, false); }

std::string scratch::at(std::string_view relative) const
{
    return work + "/" + std::string(relative);
}

void write_file(const std::string& path, std::string_view bytes, unsigned mode)
{
    // The mode given here is cut by the umask and ignored for an existing file. The fchmod at the
    // end sets exactly the wanted bits in both cases.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        fail("create " + path);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            fail("write " + path);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, mode) != 0 || ::close(fd) != 0)
        fail("finish " + path);
}

// A failed open for whatever reason gives nullopt, not just a missing file; an error while reading
// throws.
std::optional<std::string> read_if_present(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            fail("read " + path);
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

std::string read_file(const std::string& path)
{
    std::optional<std::string> bytes = read_if_present(path);
    if (!bytes)
        fail("open " + path);
    return std::move(*bytes);
}

bool exists(const std::string& path)
{
    // lstat does not follow links, so a symbolic link whose target is missing still exists here.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

void make_dir(const std::string& path)
{
    if (::mkdir(path.c_str(), 0755) != 0)
        fail("mkdir " + path);
}

void make_symlink(const std::string& target, const std::string& path)
{
    if (::symlink(target.c_str(), path.c_str()) != 0)
        fail("symlink " + path);
}

void make_hard_link(const std::string& existing, const std::string& path)
{
    if (::link(existing.c_str(), path.c_str()) != 0)
        fail("link " + path);
}

file_state state_of(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        fail("lstat " + path);
    return {st.st_ino, static_cast<long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec),
            static_cast<unsigned>(st.st_mode & 07777)};
}

owner owner_of(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        ADD_FAILURE() << "no " << path;
    // The failure recorded above does not stop the test. With st zeroed at the start, a missing
    // entry comes back as uid 0, gid 0 and mode 0.
    return {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
}

void age(const std::string& path)
{
    // The first entry is the access time, the second the modification time.
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), past, AT_SYMLINK_NOFOLLOW) != 0)
        fail("utimensat " + path);
}

void clear_dir(const std::string& dir) { remove_below(dir, true); }

std::vector<std::string> list_dir(const std::string& dir)
{
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        fail("opendir " + dir);
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(d);
    // readdir promises no order, so sorting is what makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

tree snapshot(const std::string& dir)
{
    tree t;
    snapshot_into(dir, "", t);
    return t;
}

void populate(const std::string& dir, const tree& t)
{
    // Sorted by name, a directory "X/" comes before everything in it.
    for (const auto& [name, content] : t) {
        const std::string path = dir + "/" + name;
        // The last character picks the kind, so a key must not be empty. "A@" with the value
        // "B.TXT" makes a link A that points to B.TXT.
        if (name.back() == '/')
            make_dir(path.substr(0, path.size() - 1));
        else if (name.back() == '@')
            make_symlink(content, path.substr(0, path.size() - 1));
        else
            write_file(path, content);
    }
}

}  // namespace support
