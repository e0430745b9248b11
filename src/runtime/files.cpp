/*
 * Runs numbered channels over host files, the console and the null device, and finds host files by
 * their DOS names. A name goes through resolve, which walks the directories without regard to
 * case; the opened channel then holds a descriptor with either a block reader or an output buffer,
 * which flush_channel empties. The channels sit in one static table, and device and inode numbers
 * rather than names tell whether a file is already open there. The last partial block reaches the
 * host only through a sync or a close. Replacing a file by its new version works on paths and
 * needs both files closed first.
 */
#include "runtime/files.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/console.hpp"
#include "runtime/line_reader.hpp"
#include "runtime/names.hpp"

namespace runtime {
namespace {

// Host blocks for reading and writing; a line never needs more than one.
constexpr std::size_t block_size = 128 * 1024;

// What stands behind a channel. Only file owns its descriptor: con reads from standard input and
// writes through the console functions, and nul uses no descriptor.
enum class kind { file, con, nul };

// One slot of the table. Its other fields count only while open is true; reader serves channels
// opened for reading, out those opened for writing. dev and ino stay 0 for con and nul, which is
// why open_in_run also checks the kind.
struct channel {
    bool open = false;
    bool writing = false;
    kind what = kind::file;
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string host;
    line_reader reader;
    std::string out;  // collected output, written in blocks
};

// Indexed directly by channel number, hence the extra slot; channel_at keeps numbers below
// first_channel out.
std::array<channel, last_channel + 1> channels;
std::size_t open_channels = 0;  // kept with the open flags, for the string memory

// The one place that changes the open flag, so that open_channels stays equal to the number of
// open slots. Setting the state a channel already has leaves the count alone.
void mark_open(channel& ch, bool open)
{
    if (open && !ch.open)
        ++open_channels;
    else if (!open && ch.open)
        --open_channels;
    ch.open = open;
}

// Names resolved during the run to existing host files: a file the run
// creates again under such a name keeps the host spelling.
std::map<std::string, std::string> known_names;

// Where a DOS name leads. host is filled in only when err and dev are both none; with exists false
// it is the path at which the file would be created. dos is the full normalised name, the key into
// known_names.
struct resolved {
    error err = error::none;
    device dev = device::none;
    std::string host;
    std::string dos;
    bool exists = false;
};

// Asked once and kept, so a later change of directory is not noticed. The buffer doubles from 4096
// as long as getcwd reports ERANGE; another failure gives an empty string, which is kept as well.
const std::string& working_directory()
{
    static const std::string cwd = [] {
        std::string buf(4096, '\0');
        while (::getcwd(buf.data(), buf.size()) == nullptr) {
            if (errno != ERANGE)
                return std::string();
            buf.resize(buf.size() * 2);
        }
        buf.resize(std::char_traits<char>::length(buf.c_str()));
        return buf;
    }();
    return cwd;
}

// Changes only a to z, whatever the locale, so the bytes of accented letters must match exactly.
std::string upper(std::string_view s)
{
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return u;
}

std::string join(const std::string& dir, std::string_view entry)
{
    std::string p = dir;
    if (p.empty() || p.back() != '/')
        p += '/';
    p += entry;
    return p;
}

// The host entry of dir that the DOS component names: the exact upper-case
// name if there is one, else the first match without regard to case in byte
// order. Empty when there is none.
std::string lookup(const std::string& dir, const std::string& component)
{
    // lstat lets a symbolic link whose target is gone still count as an entry. A hit here also
    // saves reading the directory.
    struct stat st;
    if (::lstat(join(dir, component).c_str(), &st) == 0)
        return component;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return {};
    std::string best;
    while (const dirent* e = ::readdir(d)) {
        std::string_view entry = e->d_name;
        if (entry == "." || entry == "..")
            continue;
        // readdir promises no order, so keeping the smallest name makes the choice repeatable: of
        // Data.txt and data.TXT, Data.txt wins, because D is 68 and d is 100.
        if (upper(entry) == component && (best.empty() || entry < best))
            best = entry;
    }
    ::closedir(d);
    return best;
}

// The first host_parts components are taken as spelled; each later one is looked up in the
// directory found so far. A missing last component is no error, as the file may be about to be
// created, but a missing directory before it gives path_not_found.
resolved resolve(std::string_view name)
{
    resolved r;
    dos_name d = normalise_name(name, working_directory());
    if (d.err != error::none) {
        r.err = d.err;
        return r;
    }
    r.dos = d.full;
    r.dev = d.dev;
    if (d.dev != device::none)
        return r;
    std::string path = "/";
    for (std::size_t i = 0; i < d.host_parts; ++i)
        path = join(path, d.parts[i]);
    for (std::size_t i = d.host_parts; i < d.parts.size(); ++i) {
        std::string found = lookup(path, d.parts[i]);
        if (found.empty()) {
            if (i + 1 < d.parts.size()) {
                r.err = error::path_not_found;
                return r;
            }
            auto known = known_names.find(d.full);
            r.host = known != known_names.end() ? known->second : join(path, d.parts[i]);
            return r;
        }
        path = join(path, found);
    }
    r.host = path;
    r.exists = true;
    known_names[d.full] = path;
    return r;
}

channel* channel_at(int number)
{
    if (number < first_channel || number > last_channel)
        return nullptr;
    return &channels[static_cast<std::size_t>(number)];
}

// Device and inode stay the same under a hard link or another spelling, so a comparison of names
// would miss cases that this one catches.
bool open_in_run(dev_t dev, ino_t ino)
{
    for (const channel& c : channels)
        if (c.open && c.what == kind::file && c.dev == dev && c.ino == ino)
            return true;
    return false;
}

// Leaves the standard descriptors and -1 alone, so the fd of a con or nul channel may be passed
// too.
void close_fd(int fd)
{
    if (fd > STDERR_FILENO)
        ::close(fd);
}

// Reads a block from the channel's file; the fatal report on failure.
struct block_source {
    int number;
    channel& ch;

    // The line reader calls this for more bytes; 0 means the end of the input, which nul gives at
    // once.
    std::size_t operator()(char* buffer, std::size_t size)
    {
        if (ch.what == kind::nul)
            return 0;
        // A terminal gives a line feed for the Enter key, where DOS gives a
        // carriage return and a line feed.
        const bool terminal = ch.what == kind::con && keyboard_is_terminal();
        // Each byte typed may become two, so only half the buffer is filled: with size 8 at most 4
        // bytes are read, and 4 line feeds grow to exactly 8.
        const std::size_t want = terminal ? size / 2 : size;
        for (;;) {
            ssize_t n = ::read(ch.fd, buffer, want);
            if (n >= 0) {
                if (!terminal)
                    return static_cast<std::size_t>(n);
                return expand_enter(buffer, static_cast<std::size_t>(n));
            }
            if (errno != EINTR)
                fatal(error_from_errno(errno, operation::read), operation::read, number);
        }
    }

    // Works from the end backwards, so that no byte is overwritten before it has been moved. For
    // a, 10, b, 10 the count n is 4 and lf is 2: filling starts below index 6 and leaves a, 13,
    // 10, b, 13, 10.
    static std::size_t expand_enter(char* buffer, std::size_t n)
    {
        std::size_t lf = static_cast<std::size_t>(std::count(buffer, buffer + n, '\n'));
        std::size_t to = n + lf;
        for (std::size_t from = n; from-- > 0;) {
            buffer[--to] = buffer[from];
            if (buffer[from] == '\n')
                buffer[--to] = '\r';
        }
        return n + lf;
    }
};

// Writes out the channel's collected output. On a refusal the file is closed
// first, keeping what the host took, and the run ends with the report.
void flush_channel(int number, channel& ch, operation op)
{
    std::string_view data = ch.out;
    while (!data.empty()) {
        ssize_t n = ::write(ch.fd, data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing without an error sets no errno, so it is treated as a full
        // disk.
        const int e = n == 0 ? ENOSPC : errno;
        // With the buffer empty and the channel marked closed, a later close_all_files passes it
        // over instead of trying the refused bytes again.
        ch.out.clear();
        close_fd(ch.fd);
        mark_open(ch, false);
        fatal(error_from_errno(e, op), op, number);
    }
    ch.out.clear();
}

}  // namespace

// Returns its failures, where open_for_writing ends the run. The channel is changed only after
// everything has succeeded, so a failed call leaves it as it was. A number out of range is
// reported as file_already_open too.
status open_for_reading(int number, std::string_view name)
{
    channel* ch = channel_at(number);
    if (ch == nullptr || ch->open)
        return {error::file_already_open, 0};
    resolved r = resolve(name);
    if (r.err != error::none)
        return {r.err, 0};
    int fd = -1;
    kind what = kind::file;
    struct stat st{};
    if (r.dev == device::con) {
        what = kind::con;
        fd = STDIN_FILENO;
    } else if (r.dev == device::nul) {
        what = kind::nul;
    } else if (r.dev == device::other) {
        return {error::device_timeout, 0};
    } else {
        fd = ::open(r.host.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return {error_from_errno(errno, operation::open_read), errno};
        // The host opens a directory for reading without complaint and would fail only at the
        // first read, so it is refused here.
        if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            ::close(fd);
            return {error::path_file_access_error, EISDIR};
        }
    }
    mark_open(*ch, true);
    ch->writing = false;
    ch->what = what;
    ch->fd = fd;
    ch->dev = st.st_dev;
    ch->ino = st.st_ino;
    ch->host = r.host;
    reader_init(ch->reader, block_size);
    return {};
}

// The order protects the old contents: look for the file among the open channels, open it without
// truncating, check again through the descriptor, and only then cut it to length 0.
void open_for_writing(int number, std::string_view name, write_kind how)
{
    const operation op = operation::open_write;
    channel* ch = channel_at(number);
    if (ch == nullptr || ch->open)
        fatal(error::file_already_open, op, number);
    resolved r = resolve(name);
    if (r.err != error::none)
        fatal(r.err, op, number);
    kind what = kind::file;
    int fd = -1;
    struct stat st{};
    if (r.dev == device::con) {
        what = kind::con;
    } else if (r.dev == device::nul) {
        what = kind::nul;
    } else if (r.dev == device::other) {
        fatal(error::device_timeout, op, number);
    } else {
        // The same host file open on another channel (under any name or
        // link) is refused before anything on disk changes.
        if (::stat(r.host.c_str(), &st) == 0 && open_in_run(st.st_dev, st.st_ino))
            fatal(error::file_already_open, op, number);
        // A temporary file starts private and gets the original's bits; a
        // stale one that shares its data with another name is replaced by a
        // new file rather than truncated.
        const bool temporary = how == write_kind::temporary;
        // O_TRUNC is left out on purpose, since the contents must survive until the second check.
        // With O_NOFOLLOW the opening fails if the temporary name is a symbolic link.
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (temporary ? O_NOFOLLOW : 0);
        fd = ::open(r.host.c_str(), flags, temporary ? 0600 : 0666);
        if (fd >= 0 && temporary && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_nlink > 1) {
            ::close(fd);
            // O_EXCL makes the opening fail if the name has come back since the unlink. When the
            // unlink itself fails, its errno is the one reported below.
            fd = ::unlink(r.host.c_str()) == 0
                     ? ::open(r.host.c_str(), flags | O_EXCL, 0600)
                     : -1;
        }
        if (fd < 0)
            fatal(error_from_errno(errno, op), op, number);
        if (::fstat(fd, &st) != 0) {
            const int e = errno;
            ::close(fd);
            fatal(error_from_errno(e, op), op, number);
        }
        // Judges the file really opened, which may differ from what the name led to at the first
        // look.
        if (open_in_run(st.st_dev, st.st_ino)) {
            ::close(fd);
            fatal(error::file_already_open, op, number);
        }
        // ftruncate refuses a pipe or a device, so those are written as they are.
        if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
            const int e = errno;
            ::close(fd);
            fatal(error_from_errno(e, op), op, number);
        }
        if (r.exists == false)
            known_names[r.dos] = r.host;
    }
    mark_open(*ch, true);
    ch->writing = true;
    ch->what = what;
    ch->fd = fd;
    ch->dev = st.st_dev;
    ch->ino = st.st_ino;
    ch->host = r.host;
    ch->out.clear();
    // A flush comes as soon as out reaches block_size, so it holds at most block_size - 1 bytes
    // when a line is added. A line of up to line_limit bytes and its two end bytes then fit
    // without a reallocation.
    if (what == kind::file)
        ch->out.reserve(block_size + line_limit + 2);
}

// False stands both for the end of the input and for a channel not open for reading. The source is
// made anew at each call; bytes read ahead stay in the channel's reader.
bool read_next_line(int number, std::string_view& line)
{
    line = {};
    channel* ch = channel_at(number);
    if (ch == nullptr || !ch->open || ch->writing)
        return false;
    block_source source{number, *ch};
    if (reader_at_end(ch->reader, source))
        return false;
    if (reader_read_line(ch->reader, source, line) == read_status::too_long)
        fatal(error::illegal_function_call, operation::read, number);
    return true;
}

// Does nothing on a channel not open for writing. Lines for a file wait in out until a block is
// full, so a refusal by the host may show only at a later line, a sync or the close.
void write_line(int number, std::string_view line)
{
    channel* ch = channel_at(number);
    if (ch == nullptr || !ch->open || !ch->writing)
        return;
    switch (ch->what) {
    case kind::nul:
        return;
    case kind::con: {
        std::string shown(line);
        shown += "\r\n";
        console_write_device(shown);
        return;
    }
    case kind::file:
        ch->out.append(line);
        ch->out.append("\r\n", 2);
        if (ch->out.size() >= block_size)
            flush_channel(number, *ch, operation::write);
        return;
    }
}

void sync_channel(int number)
{
    channel* ch = channel_at(number);
    if (ch == nullptr || !ch->open || !ch->writing || ch->what != kind::file)
        return;
    // Must come before fsync, which covers only what the host has already been given.
    flush_channel(number, *ch, operation::sync);
    // EINVAL and EROFS mean that this kind of file, such as a pipe, cannot be synced, not that
    // data was lost.
    if (::fsync(ch->fd) != 0 && errno != EINVAL && errno != EROFS)
        fatal(error_from_errno(errno, operation::sync), operation::sync, number);
}

// Works on the two descriptors, so both channels must still be open. A device on either side, or a
// source that is not a regular file, leaves the target's bits alone.
void copy_permissions(int from, int to)
{
    channel* src = channel_at(from);
    channel* dst = channel_at(to);
    if (src == nullptr || dst == nullptr || !src->open || !dst->open ||
        src->what != kind::file || dst->what != kind::file)
        return;
    struct stat st;
    if (::fstat(src->fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    if (::fchmod(dst->fd, st.st_mode & 07777) != 0)
        fatal(error_from_errno(errno, operation::open_write), operation::open_write, to);
}

void close_channel(int number)
{
    channel* ch = channel_at(number);
    if (ch == nullptr || !ch->open)
        return;
    if (ch->writing && ch->what == kind::file)
        flush_channel(number, *ch, operation::close);
    // Marked closed before the close can fail, so that close_all_files does not close the same
    // descriptor number again.
    mark_open(*ch, false);
    // Linux releases the descriptor even when close reports EINTR, so there is no second try.
    // Other failures matter only after writing, when they can mean lost data.
    if (ch->what == kind::file && ::close(ch->fd) != 0 && errno != EINTR && ch->writing)
        fatal(error_from_errno(errno, operation::close), operation::close, number);
    ch->reader = line_reader{};
    // The swap gives the block-sized buffer back; clear would keep its capacity.
    std::string().swap(ch->out);
}

// Writes what is pending and closes the files without reporting anything: at a refused write the
// rest of that channel's data is dropped and the next channel follows. As it does not call fatal,
// it cannot start a second report.
void close_all_files()
{
    for (channel& ch : channels) {
        if (!ch.open)
            continue;
        mark_open(ch, false);
        if (ch.what != kind::file)
            continue;
        std::string_view data = ch.out;
        while (ch.writing && !data.empty()) {
            ssize_t n = ::write(ch.fd, data.data(), data.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        ch.out.clear();
        close_fd(ch.fd);
    }
}

// Each open channel, devices included, takes channel_buffer_size off the total. This is a computed
// figure, not a measure of host memory.
std::size_t string_space_left()
{
    return string_memory_size - open_channels * channel_buffer_size;
}

status delete_file(std::string_view name)
{
    resolved r = resolve(name);
    if (r.err != error::none)
        return {r.err, 0};
    if (r.dev != device::none)
        return {error::path_file_access_error, 0};
    struct stat st;
    if (!r.exists || ::lstat(r.host.c_str(), &st) != 0)
        return {error::path_not_found, ENOENT};
    if (S_ISDIR(st.st_mode))
        return {error::path_file_access_error, EISDIR};
    // The host's unlink goes by the permissions of the directory, so a file without its owner's
    // write bit has to be refused here. The mode of a symbolic link says nothing about this, so
    // links pass.
    if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
        return {error::path_file_access_error, EACCES};  // read-only
    // The numbers come from lstat, so a symbolic link is judged as itself and can be deleted while
    // its target is open.
    if (open_in_run(st.st_dev, st.st_ino))
        return {error::path_file_access_error, EBUSY};
    if (::unlink(r.host.c_str()) != 0)
        return {error_from_errno(errno, operation::open_write), errno};
    return {};
}

namespace {

// Renames without replacing: where the host cannot say "no replace" in the
// rename itself, a look first.
int rename_no_replace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // These two mean that the kernel or the file system lacks the flag. Another errno is the real
    // answer, such as EEXIST for a name already taken.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0)
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Uses stat, so a symbolic link to an open file counts as open.
bool open_by_path(const std::string& host)
{
    struct stat st;
    return ::stat(host.c_str(), &st) == 0 && open_in_run(st.st_dev, st.st_ino);
}

// Asks the host to put a new or renamed directory entry on disk. Failures are ignored, as the
// change itself has already been made.
void sync_directory_of(const std::string& host)
{
    // For /a/b.txt the last slash is at 2, giving /a; for /b.txt it is at 0, and the minimum of 1
    // keeps the root slash.
    const std::string dir = host.substr(0, std::max<std::size_t>(host.rfind('/'), 1));
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

// Compares resolved paths, so two spellings of one entry are the same file, while two hard links
// are not. False when either name is a device or does not exist.
bool same_file(std::string_view a, std::string_view b)
{
    resolved x = resolve(a);
    resolved y = resolve(b);
    return x.err == error::none && y.err == error::none && x.exists && y.exists &&
           x.dev == device::none && y.dev == device::none && x.host == y.host;
}

// A device or a name that cannot be resolved comes back as given; a file that does not exist yet
// gives the path where it would be created.
std::string host_path_of(std::string_view name)
{
    resolved r = resolve(name);
    if (r.err != error::none || r.dev != device::none)
        return std::string(name);
    return r.host;
}

// Gives the original a second name as its backup, then renames the replacement over it, so that
// the original's name leads to a file throughout. Without hard links the name is vacant between
// two renames. The result tells which step failed, with its errno, and whether a backup was made.
replace_result replace_keeping_backup(std::string_view original, std::string_view replacement,
                                      std::string_view backup)
{
    replace_result result;
    resolved o = resolve(original);
    resolved t = resolve(replacement);
    resolved b = resolve(backup);
    if (o.err != error::none || t.err != error::none || b.err != error::none ||
        o.dev != device::none || t.dev != device::none || b.dev != device::none ||
        !o.exists || !t.exists) {
        result.failed = replace_result::backup_failed;
        result.sys = o.dev != device::none || t.dev != device::none || b.dev != device::none
                         ? ENOTSUP : ENOENT;
        return result;
    }
    if (open_by_path(o.host) || open_by_path(t.host)) {
        result.failed = replace_result::backup_failed;
        result.sys = EBUSY;
        return result;
    }

    bool linked = true;
    // link fails with EEXIST if the backup name is taken, so an older backup is not overwritten.
    if (::link(o.host.c_str(), b.host.c_str()) != 0) {
        const int e = errno;
        // These say that a hard link cannot be had here, EMLINK that the file has reached its
        // limit of links. On another errno nothing has been changed yet.
        if (e != EPERM && e != ENOTSUP && e != EOPNOTSUPP && e != EMLINK && e != ENOSYS) {
            result.failed = replace_result::backup_failed;
            result.sys = e;
            return result;
        }
        // No hard links here: the two renames of the original system.
        if (int r = rename_no_replace(o.host, b.host); r != 0) {
            result.failed = replace_result::backup_failed;
            result.sys = r;
            return result;
        }
        linked = false;
    }
    known_names[b.dos] = b.host;
    result.backup_made = true;
    // Comes before the replacing rename, so that the backup's entry is sent to disk before the
    // original's name changes.
    sync_directory_of(b.host);

    // After a link the original's name is still in place and must be replaced in one step. After a
    // rename it is vacant, and a file that has since appeared there is not overwritten.
    const int moved = linked ? (::rename(t.host.c_str(), o.host.c_str()) == 0 ? 0 : errno)
                             : rename_no_replace(t.host, o.host);
    if (moved != 0) {
        result.failed = replace_result::replace_failed;
        result.sys = moved;
        // With a link there is nothing to undo, as the original still has its own name beside the
        // backup's.
        if (!linked) {
            if (rename_no_replace(b.host, o.host) == 0)
                result.backup_made = false;  // put back under its own name
            else
                result.original_missing = true;
        }
        return result;
    }
    sync_directory_of(o.host);
    return result;
}

}  // namespace runtime
