/*
 * Fault injection for the tests: a shared library that the fault tests load
 * into kaldor and temp with LD_PRELOAD. The programs themselves carry no
 * hooks; this library stands in front of the C library's file calls and
 * makes a chosen one fail, or stops the process just before it.
 *
 * Kinds of call and the functions counted under each:
 *   open       open, open64, openat, openat64, creat, __open_2, __openat_2 ...
 *   read       read, __read_chk, pread, pread64
 *   write      write
 *   fsync      fsync, fdatasync
 *   close      close
 *   rename     rename, renameat, renameat2
 *   link       link, linkat
 *   unlink     unlink, unlinkat
 *   ftruncate  ftruncate, ftruncate64
 *   fchmod     fchmod
 *   exchange   renameat2 with RENAME_EXCHANGE (not counted as a rename)
 *   flock      flock
 *   fchown     fchown
 *   stat       stat, lstat, fstat, fstatat, statx, their 64 forms and the
 *              older __xstat, __lxstat, __fxstat, __fxstatat (with 64 forms)
 *   opendir    opendir, fdopendir (the reads of the entries that follow are
 *              not counted)
 *   fcntl      fcntl, fcntl64 (every command)
 *   getcwd     getcwd: counted when the working directory lies in FAULT_DIR;
 *              a failed one returns NULL
 *   xattr      fgetxattr, flistxattr, fsetxattr, fremovexattr: the calls of
 *              the program and those that libacl and libattr make through
 *              the C library (their own entry points, which the program
 *              finds in them by handle, are not interposed)
 *   malloc     malloc, calloc, realloc (operator new comes through malloc):
 *              every allocation of the process counts, from the library's
 *              start on, and a failed one returns NULL with ENOMEM; counted
 *              only when FAULT_CALL=malloc or FAULT_COUNT_FILE is set
 *   stdout     write and writev on descriptor 1 (standard output), counted
 *              only when FAULT_CALL=stdout; with FAULT_AFTER=1 every second
 *              call from the n-th on fails, so that a program that retries
 *              after EAGAIN goes on
 *
 * Which calls count: with FAULT_DIR set, a call that names a path counts
 * when the path (made absolute against the working directory) is FAULT_DIR
 * itself or lies below it; a call on a descriptor counts when that
 * descriptor was opened through such a path. So console output on fds 0-2,
 * reads of standard input, and whatever the C library opens elsewhere are
 * never counted, and the counts of a run are the same from one run to the
 * next. Without FAULT_DIR every path counts and every descriptor above 2.
 * A link or stat through a descriptor (AT_EMPTY_PATH with an empty path, or
 * the path /proc/self/fd/N) counts as a call on that descriptor's path.
 * Paths are compared as given: no symbolic links or ".." are resolved, so
 * FAULT_DIR should be the directory's real path. The C library's own calls
 * inside its functions (the open inside opendir or fopen ...) do not come
 * through here at all, and descriptors copied with dup or fcntl are not
 * followed.
 *
 * Environment:
 *   FAULT_DIR=path        the directory whose calls count (see above)
 *   FAULT_CALL=kind       the kind of call to fail
 *   FAULT_N=n             the n-th counted call of that kind fails (from 1)
 *   FAULT_ERRNO=name      the errno it fails with: a name such as ENOSPC,
 *                         EIO, EACCES, EROFS, EMFILE, EPERM, or a number
 *   FAULT_AFTER=1         every call of that kind from the n-th on fails
 *   FAULT_STOP=1          instead of failing, the n-th call stops the whole
 *                         process with SIGSTOP just before it is made (a test
 *                         then kills it there, or acts and resumes it with
 *                         SIGCONT); resumed, the call goes on. FAULT_STOP=before
 *                         is the same
 *   FAULT_STOP=after      the n-th call is made, and the process stops with
 *                         SIGSTOP right after it, before it returns; resumed,
 *                         it returns what the call returned
 *   FAULT_STOPS=kind:n[:after][,kind:n[:after]...]
 *                         more stops of that kind, each before the n-th
 *                         call of its kind (or after it, with ":after"), at
 *                         most 16, beside what FAULT_CALL picks: a test acts
 *                         at each stop in turn
 *   FAULT_SHORT=1         for read and write: the n-th call moves only half
 *                         of the bytes asked for (at least one) and reports
 *                         that count; with FAULT_AFTER=1 every later call of
 *                         the kind then fails with FAULT_ERRNO (a disk that
 *                         fills up in the middle of a write)
 *   FAULT_ALWAYS=kind:errno[,kind:errno...]
 *                         every counted call of that kind fails, e.g.
 *                         link:EPERM for a file system without hard links;
 *                         FAULT_CALL's choice wins for the calls it picks
 *   FAULT_COUNT_FILE=path the number of counted calls of every kind, the
 *                         number of injected faults (failures and short
 *                         transfers) and the bytes read and written through
 *                         counted descriptors, one "name value" pair a line.
 *                         It is rewritten after every counted call, because
 *                         the programs end through _Exit and nothing runs at
 *                         exit.
 *   FAULT_TRACE=path      one line per counted call, appended:
 *                         kind TAB n TAB result TAB path TAB path2
 *                         where result is "ok" (the real call was made),
 *                         "stop" (stopped before it), "after" (made, and
 *                         stopped after it), "short", or the injected
 *                         errno's name,
 *                         and path2 is the new name of a rename or link
 *                         ("-" else).
 *
 * A failed call does nothing, except close: the descriptor is released as
 * Linux does when close reports an error, then the error is returned.
 * The library's own files are opened above descriptor 100 and are written
 * through the real calls, so they never show up in the counts.
 */

#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

enum kind { K_OPEN, K_READ, K_WRITE, K_FSYNC, K_CLOSE, K_RENAME, K_LINK, K_UNLINK,
            K_FTRUNCATE, K_FCHMOD, K_EXCHANGE, K_FLOCK, K_FCHOWN, K_MALLOC, K_STDOUT, K_STAT,
            K_OPENDIR, K_FCNTL, K_GETCWD, K_XATTR, K_COUNT };

static const char *const kind_names[K_COUNT] = {
    "open",   "read",      "write",  "fsync",    "close", "rename", "link",   "unlink",
    "ftruncate", "fchmod", "exchange", "flock", "fchown", "malloc", "stdout", "stat",
    "opendir", "fcntl", "getcwd", "xattr",
};

struct errno_name {
    const char *name;
    int value;
};

static const struct errno_name errno_names[] = {
    {"ENOSPC", ENOSPC}, {"EIO", EIO},       {"EACCES", EACCES}, {"EROFS", EROFS},
    {"EMFILE", EMFILE}, {"ENFILE", ENFILE}, {"EPERM", EPERM},   {"EDQUOT", EDQUOT},
    {"EFBIG", EFBIG},   {"EINVAL", EINVAL}, {"ENOENT", ENOENT}, {"EEXIST", EEXIST},
    {"EBADF", EBADF},   {"EINTR", EINTR},   {"EAGAIN", EAGAIN}, {"ENOTSUP", ENOTSUP},
    {"EMLINK", EMLINK}, {"EXDEV", EXDEV},   {"ENOMEM", ENOMEM}, {"EISDIR", EISDIR},
    {"ENOSYS", ENOSYS}, {"ENOTDIR", ENOTDIR},
};

#define MAX_TRACKED 1024
#define MAX_STOPS 16

struct stop_point {
    int kind;
    long n;
    int after;
};

static struct {
    int ready;
    int have_dir;
    char dir[PATH_MAX];
    size_t dir_len;
    int fail_kind; /* -1: none */
    long fail_n;
    int fail_errno;
    int fail_after;
    int stop;       /* FAULT_STOP: 1 before the call, 2 after it */
    struct stop_point stops[MAX_STOPS];
    int stop_count;
    int stop_pending; /* the call being made stops the process once it returns */
    int shorten;
    int always[K_COUNT]; /* errno, 0 when none */
    long count[K_COUNT];
    long injected;
    long long read_bytes;
    long long write_bytes;
    int count_fd;
    int trace_fd;
    int count_malloc; /* allocations are being counted */
    int in_malloc;    /* an allocation made while one is counted is not */
} st = {.fail_kind = -1, .count_fd = -1, .trace_fd = -1};

static int stdout_write_fails(int fd);

/* The path each counted descriptor was opened with; empty when untracked. */
static char fd_path[MAX_TRACKED][PATH_MAX];

/* The real functions, found once. */
static int (*real_openat)(int, const char *, int, ...);
static ssize_t (*real_read)(int, void *, size_t);
static ssize_t (*real_write)(int, const void *, size_t);
static ssize_t (*real_writev)(int, const struct iovec *, int);
static int (*real_fsync)(int);
static int (*real_fdatasync)(int);
static int (*real_close)(int);
static int (*real_rename)(const char *, const char *);
static int (*real_renameat)(int, const char *, int, const char *);
static int (*real_renameat2)(int, const char *, int, const char *, unsigned int);
static int (*real_flock)(int, int);
static int (*real_fchown)(int, uid_t, gid_t);
static int (*real_link)(const char *, const char *);
static int (*real_linkat)(int, const char *, int, const char *, int);
static int (*real_unlink)(const char *);
static int (*real_unlinkat)(int, const char *, int);
static int (*real_ftruncate)(int, off_t);
static int (*real_fchmod)(int, mode_t);
static int (*real_fcntl)(int, int, ...);
static char *(*real_getcwd)(char *, size_t);

static void find_real(void *slot, const char *name)
{
    void *p = dlsym(RTLD_NEXT, name);
    memcpy(slot, &p, sizeof p);
}

static int kind_of(const char *name, size_t len)
{
    for (int k = 0; k < K_COUNT; ++k)
        if (strlen(kind_names[k]) == len && strncmp(kind_names[k], name, len) == 0)
            return k;
    return -1;
}

static int errno_of(const char *name, size_t len)
{
    for (size_t i = 0; i < sizeof errno_names / sizeof errno_names[0]; ++i)
        if (strlen(errno_names[i].name) == len && strncmp(errno_names[i].name, name, len) == 0)
            return errno_names[i].value;
    char buf[32];
    if (len == 0 || len >= sizeof buf)
        return EIO;
    memcpy(buf, name, len);
    buf[len] = '\0';
    int v = atoi(buf);
    return v > 0 ? v : EIO;
}

static const char *name_of_errno(int e, char *buf, size_t size)
{
    for (size_t i = 0; i < sizeof errno_names / sizeof errno_names[0]; ++i)
        if (errno_names[i].value == e)
            return errno_names[i].name;
    snprintf(buf, size, "%d", e);
    return buf;
}

static int open_own_file(const char *path, int flags)
{
    int fd = real_openat(AT_FDCWD, path, flags | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    int high = real_fcntl(fd, F_DUPFD_CLOEXEC, 100);
    real_close(fd);
    return high;
}

/* FAULT_STOPS: kind:n[:after], separated by commas. */
static void read_stops(const char *list)
{
    while (list != NULL && *list != '\0' && st.stop_count < MAX_STOPS) {
        const char *end = strchr(list, ',');
        size_t len = end != NULL ? (size_t)(end - list) : strlen(list);
        const char *colon = memchr(list, ':', len);
        if (colon != NULL) {
            struct stop_point *p = &st.stops[st.stop_count];
            p->kind = kind_of(list, (size_t)(colon - list));
            p->n = atol(colon + 1);
            const char *second = memchr(colon + 1, ':', len - (size_t)(colon + 1 - list));
            p->after = second != NULL && strncmp(second + 1, "after", 5) == 0;
            if (p->kind >= 0 && p->n > 0)
                ++st.stop_count;
        }
        list = end != NULL ? end + 1 : NULL;
    }
}

/* 0: the call is not a stop point; 1: stop before it; 2: stop after it. */
static int stop_point_of(int kind, long n)
{
    if (st.stop != 0 && kind == st.fail_kind && (n == st.fail_n || (st.fail_after && n > st.fail_n)))
        return st.stop;
    for (int i = 0; i < st.stop_count; ++i)
        if (st.stops[i].kind == kind && st.stops[i].n == n)
            return st.stops[i].after ? 2 : 1;
    return 0;
}

static void init(void)
{
    if (st.ready)
        return;
    st.ready = 1;
    find_real(&real_openat, "openat");
    find_real(&real_read, "read");
    find_real(&real_write, "write");
    find_real(&real_writev, "writev");
    find_real(&real_fsync, "fsync");
    find_real(&real_fdatasync, "fdatasync");
    find_real(&real_close, "close");
    find_real(&real_rename, "rename");
    find_real(&real_renameat, "renameat");
    find_real(&real_renameat2, "renameat2");
    find_real(&real_flock, "flock");
    find_real(&real_fchown, "fchown");
    find_real(&real_link, "link");
    find_real(&real_linkat, "linkat");
    find_real(&real_unlink, "unlink");
    find_real(&real_unlinkat, "unlinkat");
    find_real(&real_ftruncate, "ftruncate");
    find_real(&real_fchmod, "fchmod");
    find_real(&real_fcntl, "fcntl");
    find_real(&real_getcwd, "getcwd");

    const char *dir = getenv("FAULT_DIR");
    if (dir != NULL && dir[0] != '\0' && strlen(dir) < sizeof st.dir) {
        strcpy(st.dir, dir);
        st.dir_len = strlen(st.dir);
        while (st.dir_len > 1 && st.dir[st.dir_len - 1] == '/')
            st.dir[--st.dir_len] = '\0';
        st.have_dir = 1;
    }
    const char *call = getenv("FAULT_CALL");
    if (call != NULL)
        st.fail_kind = kind_of(call, strlen(call));
    const char *n = getenv("FAULT_N");
    st.fail_n = n != NULL ? atol(n) : 1;
    const char *e = getenv("FAULT_ERRNO");
    st.fail_errno = e != NULL ? errno_of(e, strlen(e)) : EIO;
    const char *after = getenv("FAULT_AFTER");
    st.fail_after = after != NULL && strcmp(after, "1") == 0;
    const char *stop = getenv("FAULT_STOP");
    if (stop != NULL && (strcmp(stop, "1") == 0 || strcmp(stop, "before") == 0))
        st.stop = 1;
    else if (stop != NULL && strcmp(stop, "after") == 0)
        st.stop = 2;
    read_stops(getenv("FAULT_STOPS"));
    const char *shorten = getenv("FAULT_SHORT");
    st.shorten = shorten != NULL && strcmp(shorten, "1") == 0;

    const char *always = getenv("FAULT_ALWAYS");
    while (always != NULL && *always != '\0') {
        const char *end = strchr(always, ',');
        size_t len = end != NULL ? (size_t)(end - always) : strlen(always);
        const char *colon = memchr(always, ':', len);
        if (colon != NULL) {
            int k = kind_of(always, (size_t)(colon - always));
            if (k >= 0)
                st.always[k] = errno_of(colon + 1, len - (size_t)(colon - always) - 1);
        }
        always = end != NULL ? end + 1 : NULL;
    }

    const char *count_file = getenv("FAULT_COUNT_FILE");
    if (count_file != NULL && count_file[0] != '\0')
        st.count_fd = open_own_file(count_file, O_WRONLY | O_CREAT | O_TRUNC);
    const char *trace_file = getenv("FAULT_TRACE");
    if (trace_file != NULL && trace_file[0] != '\0')
        st.trace_fd = open_own_file(trace_file, O_WRONLY | O_CREAT | O_APPEND);
    /* Allocations are counted from here on. */
    st.count_malloc = st.fail_kind == K_MALLOC || st.count_fd >= 0;
}

__attribute__((constructor)) static void fault_init(void) { init(); }

/* Fixed-width records, so that a rewrite never leaves old bytes behind. */
static void write_counts(void)
{
    if (st.count_fd < 0)
        return;
    char buf[64 * (K_COUNT + 3)];
    size_t len = 0;
    for (int k = 0; k < K_COUNT; ++k)
        len += (size_t)snprintf(buf + len, sizeof buf - len, "%-12s %20ld\n", kind_names[k],
                                st.count[k]);
    len += (size_t)snprintf(buf + len, sizeof buf - len, "%-12s %20ld\n", "injected", st.injected);
    len += (size_t)snprintf(buf + len, sizeof buf - len, "%-12s %20lld\n", "read_bytes",
                            st.read_bytes);
    len += (size_t)snprintf(buf + len, sizeof buf - len, "%-12s %20lld\n", "write_bytes",
                            st.write_bytes);
    ssize_t ignored = pwrite(st.count_fd, buf, len, 0);
    (void)ignored;
}

static void trace(int kind, long n, const char *result, const char *path, const char *path2)
{
    if (st.trace_fd < 0)
        return;
    char line[3 * PATH_MAX];
    int len = snprintf(line, sizeof line, "%s\t%ld\t%s\t%s\t%s\n", kind_names[kind], n, result,
                       path != NULL && path[0] != '\0' ? path : "?",
                       path2 != NULL && path2[0] != '\0' ? path2 : "-");
    if (len < 0)
        return;
    if ((size_t)len >= sizeof line)
        len = (int)sizeof line - 1;
    ssize_t ignored = real_write(st.trace_fd, line, (size_t)len);
    (void)ignored;
}

/* Set by decide when the read or write being decided moves half its bytes. */
static int short_now;

/* Counts a call and decides its fate: 0 to make the real call, or the errno
 * to fail with. */
static int decide(int kind, const char *path, const char *path2)
{
    long n = ++st.count[kind];
    int e = st.always[kind];
    short_now = 0;
    const int stop = stop_point_of(kind, n);
    if (stop == 1) {
        trace(kind, n, "stop", path, path2);
        write_counts();
        raise(SIGSTOP);
    } else if (stop == 2) {
        /* The call is made as it would be; the wrapper stops once it
         * returns. One that fails by FAULT_ALWAYS is not made: it stops now. */
        char buf[32];
        trace(kind, n, e != 0 ? name_of_errno(e, buf, sizeof buf) : "after", path, path2);
        write_counts();
        if (e != 0) {
            ++st.injected;
            raise(SIGSTOP);
        } else {
            st.stop_pending = 1;
        }
        return e;
    } else if (kind == st.fail_kind && (n == st.fail_n || (st.fail_after && n > st.fail_n))) {
        if (st.shorten && n == st.fail_n && (kind == K_READ || kind == K_WRITE)) {
            short_now = 1;
            ++st.injected;
            trace(kind, n, "short", path, path2);
            write_counts();
            return 0;
        } else {
            e = st.fail_errno;
        }
    }
    char buf[32];
    if (e != 0)
        ++st.injected;
    trace(kind, n, e != 0 ? name_of_errno(e, buf, sizeof buf) : "ok", path, path2);
    write_counts();
    return e;
}

/* The end of a call that was made: the stop after it, where one is due. */
static void stop_if_pending(void)
{
    if (!st.stop_pending)
        return;
    const int saved = errno;
    st.stop_pending = 0;
    raise(SIGSTOP);
    errno = saved;
}

static int done(int r)
{
    stop_if_pending();
    return r;
}

static ssize_t done_n(ssize_t r)
{
    stop_if_pending();
    return r;
}

/* The absolute form of path, taken from dirfd; empty when unknown. */
static void absolute(int dirfd, const char *path, char *out, size_t size)
{
    out[0] = '\0';
    if (path == NULL)
        return;
    if (path[0] == '/') {
        snprintf(out, size, "%s", path);
        return;
    }
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD) {
        if (real_getcwd(base, sizeof base) == NULL)
            return;
    } else if (dirfd >= 0 && dirfd < MAX_TRACKED && fd_path[dirfd][0] != '\0') {
        snprintf(base, sizeof base, "%s", fd_path[dirfd]);
    } else {
        return;
    }
    /* Joined by hand: a path too long for the buffer is cut, never overrun. */
    size_t a = strlen(base);
    size_t b = strlen(path);
    if (a + 1 + b >= size) {
        out[0] = '\0';
        return;
    }
    memcpy(out, base, a);
    out[a] = '/';
    memcpy(out + a + 1, path, b + 1);
}

static int path_counts(const char *abs)
{
    if (!st.have_dir)
        return 1;
    return strncmp(abs, st.dir, st.dir_len) == 0 &&
           (abs[st.dir_len] == '\0' || abs[st.dir_len] == '/');
}

static int fd_counts(int fd)
{
    init();
    if (!st.have_dir)
        return fd > 2;
    return fd >= 0 && fd < MAX_TRACKED && fd_path[fd][0] != '\0';
}

static const char *path_of_fd(int fd)
{
    return fd >= 0 && fd < MAX_TRACKED ? fd_path[fd] : "";
}

static void track(int fd, const char *abs, int counted)
{
    if (fd < 0 || fd >= MAX_TRACKED)
        return;
    if (counted)
        snprintf(fd_path[fd], sizeof fd_path[fd], "%s", abs);
    else
        fd_path[fd][0] = '\0';
}

static int do_open(int dirfd, const char *path, int flags, mode_t mode)
{
    init();
    char abs[PATH_MAX];
    absolute(dirfd, path, abs, sizeof abs);
    const int counted = path_counts(abs);
    if (counted) {
        int e = decide(K_OPEN, abs, NULL);
        if (e != 0) {
            errno = e;
            return -1;
        }
    }
    int fd = real_openat(dirfd, path, flags, mode);
    if (fd >= 0)
        track(fd, abs, counted);
    return done(fd);
}

static mode_t mode_arg(int flags, va_list ap)
{
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
        return (mode_t)va_arg(ap, unsigned int);
    return 0;
}

int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return do_open(AT_FDCWD, path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return do_open(AT_FDCWD, path, flags | O_LARGEFILE, mode);
}

int openat(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return do_open(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return do_open(dirfd, path, flags | O_LARGEFILE, mode);
}

int creat(const char *path, mode_t mode)
{
    return do_open(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

int creat64(const char *path, mode_t mode)
{
    return do_open(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC | O_LARGEFILE, mode);
}

/* The checked forms that _FORTIFY_SOURCE builds call. */
int __open_2(const char *path, int flags) { return do_open(AT_FDCWD, path, flags, 0); }
int __open64_2(const char *path, int flags)
{
    return do_open(AT_FDCWD, path, flags | O_LARGEFILE, 0);
}
int __openat_2(int dirfd, const char *path, int flags) { return do_open(dirfd, path, flags, 0); }
int __openat64_2(int dirfd, const char *path, int flags)
{
    return do_open(dirfd, path, flags | O_LARGEFILE, 0);
}

ssize_t read(int fd, void *buf, size_t count)
{
    const int counted = fd_counts(fd);
    if (counted) {
        int e = decide(K_READ, path_of_fd(fd), NULL);
        if (e != 0) {
            errno = e;
            return -1;
        }
    }
    if (counted && short_now && count > 1)
        count /= 2;
    ssize_t n = real_read(fd, buf, count);
    if (counted && n > 0) {
        st.read_bytes += n;
        write_counts();
    }
    return done_n(n);
}

static ssize_t (*real_pread)(int, void *, size_t, off_t);

ssize_t pread(int fd, void *buf, size_t count, off_t offset)
{
    if (real_pread == NULL)
        find_real(&real_pread, "pread");
    const int counted = fd_counts(fd);
    if (counted) {
        int e = decide(K_READ, path_of_fd(fd), NULL);
        if (e != 0) {
            errno = e;
            return -1;
        }
    }
    if (counted && short_now && count > 1)
        count /= 2;
    ssize_t n = real_pread(fd, buf, count, offset);
    if (counted && n > 0) {
        st.read_bytes += n;
        write_counts();
    }
    return done_n(n);
}

ssize_t pread64(int fd, void *buf, size_t count, off_t offset) { return pread(fd, buf, count, offset); }

ssize_t __pread_chk(int fd, void *buf, size_t count, off_t offset, size_t buflen)
{
    (void)buflen;
    return pread(fd, buf, count, offset);
}

ssize_t __read_chk(int fd, void *buf, size_t count, size_t buflen)
{
    (void)buflen;
    return read(fd, buf, count);
}

ssize_t write(int fd, const void *buf, size_t count)
{
    if (stdout_write_fails(fd)) {
        errno = st.fail_errno;
        return -1;
    }
    const int counted = fd_counts(fd);
    if (counted) {
        int e = decide(K_WRITE, path_of_fd(fd), NULL);
        if (e != 0) {
            errno = e;
            return -1;
        }
    }
    if (counted && short_now && count > 1)
        count /= 2;
    ssize_t n = real_write(fd, buf, count);
    if (counted && n > 0) {
        st.write_bytes += n;
        write_counts();
    }
    return done_n(n);
}

static int fd_call(int kind, int fd, int (*real)(int))
{
    if (fd_counts(fd)) {
        int e = decide(kind, path_of_fd(fd), NULL);
        if (e != 0) {
            errno = e;
            return -1;
        }
    }
    return done(real(fd));
}

int fsync(int fd)
{
    init();
    return fd_call(K_FSYNC, fd, real_fsync);
}

int fdatasync(int fd)
{
    init();
    return fd_call(K_FSYNC, fd, real_fdatasync);
}

int close(int fd)
{
    int e = 0;
    if (fd_counts(fd))
        e = decide(K_CLOSE, path_of_fd(fd), NULL);
    int r = real_close(fd);
    if (fd >= 0 && fd < MAX_TRACKED)
        fd_path[fd][0] = '\0';
    if (e != 0) {
        errno = e;
        return -1;
    }
    return done(r);
}

int ftruncate(int fd, off_t length)
{
    if (fd_counts(fd)) {
        int e = decide(K_FTRUNCATE, path_of_fd(fd), NULL);
        if (e != 0) {
            errno = e;
            return -1;
        }
    }
    return done(real_ftruncate(fd, length));
}

int ftruncate64(int fd, off64_t length) { return ftruncate(fd, (off_t)length); }

int fchmod(int fd, mode_t mode)
{
    if (fd_counts(fd)) {
        int e = decide(K_FCHMOD, path_of_fd(fd), NULL);
        if (e != 0) {
            errno = e;
            return -1;
        }
    }
    return done(real_fchmod(fd, mode));
}

int flock(int fd, int operation)
{
    if (fd_counts(fd)) {
        int e = decide(K_FLOCK, path_of_fd(fd), NULL);
        if (e != 0) {
            errno = e;
            return -1;
        }
    }
    return done(real_flock(fd, operation));
}

int fchown(int fd, uid_t owner, gid_t group)
{
    if (fd_counts(fd)) {
        int e = decide(K_FCHOWN, path_of_fd(fd), NULL);
        if (e != 0) {
            errno = e;
            return -1;
        }
    }
    return done(real_fchown(fd, owner, group));
}

/* Decides a call that names one or two paths: 0 to go on. */
static int path_call(int kind, int dirfd1, const char *p1, int dirfd2, const char *p2)
{
    init();
    char a[PATH_MAX];
    char b[PATH_MAX];
    absolute(dirfd1, p1, a, sizeof a);
    b[0] = '\0';
    if (p2 != NULL)
        absolute(dirfd2, p2, b, sizeof b);
    if (!path_counts(a) && !(p2 != NULL && path_counts(b)))
        return 0;
    return decide(kind, a, p2 != NULL ? b : NULL);
}

#define FAIL_IF(e)          \
    do {                    \
        const int e_ = (e); \
        if (e_ != 0) {      \
            errno = e_;     \
            return -1;      \
        }                   \
    } while (0)

int rename(const char *from, const char *to)
{
    FAIL_IF(path_call(K_RENAME, AT_FDCWD, from, AT_FDCWD, to));
    return done(real_rename(from, to));
}

int renameat(int fromfd, const char *from, int tofd, const char *to)
{
    FAIL_IF(path_call(K_RENAME, fromfd, from, tofd, to));
    return done(real_renameat(fromfd, from, tofd, to));
}

int renameat2(int fromfd, const char *from, int tofd, const char *to, unsigned int flags)
{
    FAIL_IF(path_call((flags & RENAME_EXCHANGE) ? K_EXCHANGE : K_RENAME, fromfd, from, tofd, to));
    if (real_renameat2 == NULL) {
        errno = ENOSYS;
        return -1;
    }
    return done(real_renameat2(fromfd, from, tofd, to, flags));
}

int link(const char *from, const char *to)
{
    FAIL_IF(path_call(K_LINK, AT_FDCWD, from, AT_FDCWD, to));
    return done(real_link(from, to));
}

/* The descriptor a link or stat names instead of a path: fd itself for an
 * empty path with AT_EMPTY_PATH, N for /proc/self/fd/N; -1 for a path. */
static int named_descriptor(int fd, const char *path, int flags)
{
    if (path == NULL || ((flags & AT_EMPTY_PATH) != 0 && path[0] == '\0'))
        return fd;
    static const char proc[] = "/proc/self/fd/";
    if (strncmp(path, proc, sizeof proc - 1) == 0) {
        char *end = NULL;
        long n = strtol(path + sizeof proc - 1, &end, 10);
        if (end != NULL && *end == '\0' && n >= 0 && n < MAX_TRACKED)
            return (int)n;
    }
    return -1;
}

int linkat(int fromfd, const char *from, int tofd, const char *to, int flags)
{
    init();
    const int fd = named_descriptor(fromfd, from, flags);
    if (fd >= 0) {
        char b[PATH_MAX];
        absolute(tofd, to, b, sizeof b);
        if (fd_counts(fd) || path_counts(b))
            FAIL_IF(decide(K_LINK, path_of_fd(fd), b));
    } else {
        FAIL_IF(path_call(K_LINK, fromfd, from, tofd, to));
    }
    return done(real_linkat(fromfd, from, tofd, to, flags));
}

int unlink(const char *path)
{
    FAIL_IF(path_call(K_UNLINK, AT_FDCWD, path, AT_FDCWD, NULL));
    return done(real_unlink(path));
}

int unlinkat(int dirfd, const char *path, int flags)
{
    FAIL_IF(path_call(K_UNLINK, dirfd, path, AT_FDCWD, NULL));
    return done(real_unlinkat(dirfd, path, flags));
}

/* The stat family. A call on a path counts by its path, one on a
 * descriptor (fstat, or AT_EMPTY_PATH with an empty path) by the
 * descriptor's. */
static int (*real_stat)(const char *, struct stat *);
static int (*real_lstat)(const char *, struct stat *);
static int (*real_fstat)(int, struct stat *);
static int (*real_fstatat)(int, const char *, struct stat *, int);
static int (*real_stat64)(const char *, struct stat64 *);
static int (*real_lstat64)(const char *, struct stat64 *);
static int (*real_fstat64)(int, struct stat64 *);
static int (*real_fstatat64)(int, const char *, struct stat64 *, int);
static int (*real_statx)(int, const char *, int, unsigned int, struct statx *);
static int (*real_xstat)(int, const char *, struct stat *);
static int (*real_lxstat)(int, const char *, struct stat *);
static int (*real_fxstat)(int, int, struct stat *);
static int (*real_fxstatat)(int, int, const char *, struct stat *, int);
static int (*real_xstat64)(int, const char *, struct stat64 *);
static int (*real_lxstat64)(int, const char *, struct stat64 *);
static int (*real_fxstat64)(int, int, struct stat64 *);
static int (*real_fxstatat64)(int, int, const char *, struct stat64 *, int);

/* Decides a stat call: 0 to make it. */
static int stat_decide(int dirfd, const char *path, int flags)
{
    init();
    const int fd = named_descriptor(dirfd, path, flags);
    if (fd >= 0)
        return fd_counts(fd) ? decide(K_STAT, path_of_fd(fd), NULL) : 0;
    char abs[PATH_MAX];
    absolute(dirfd, path, abs, sizeof abs);
    return path_counts(abs) ? decide(K_STAT, abs, NULL) : 0;
}

/* The real function, found the first time it is needed (before init, the
 * dynamic loader or a constructor may ask). */
#define REAL(slot, name)                      \
    do {                                      \
        if ((slot) == NULL)                   \
            find_real(&(slot), name);         \
        if ((slot) == NULL) {                 \
            errno = ENOSYS;                   \
            return -1;                        \
        }                                     \
    } while (0)

int stat(const char *path, struct stat *buf)
{
    REAL(real_stat, "stat");
    FAIL_IF(stat_decide(AT_FDCWD, path, 0));
    return done(real_stat(path, buf));
}

int lstat(const char *path, struct stat *buf)
{
    REAL(real_lstat, "lstat");
    FAIL_IF(stat_decide(AT_FDCWD, path, 0));
    return done(real_lstat(path, buf));
}

int fstat(int fd, struct stat *buf)
{
    REAL(real_fstat, "fstat");
    FAIL_IF(stat_decide(fd, NULL, 0));
    return done(real_fstat(fd, buf));
}

int fstatat(int dirfd, const char *path, struct stat *buf, int flags)
{
    REAL(real_fstatat, "fstatat");
    FAIL_IF(stat_decide(dirfd, path, flags));
    return done(real_fstatat(dirfd, path, buf, flags));
}

int stat64(const char *path, struct stat64 *buf)
{
    REAL(real_stat64, "stat64");
    FAIL_IF(stat_decide(AT_FDCWD, path, 0));
    return done(real_stat64(path, buf));
}

int lstat64(const char *path, struct stat64 *buf)
{
    REAL(real_lstat64, "lstat64");
    FAIL_IF(stat_decide(AT_FDCWD, path, 0));
    return done(real_lstat64(path, buf));
}

int fstat64(int fd, struct stat64 *buf)
{
    REAL(real_fstat64, "fstat64");
    FAIL_IF(stat_decide(fd, NULL, 0));
    return done(real_fstat64(fd, buf));
}

int fstatat64(int dirfd, const char *path, struct stat64 *buf, int flags)
{
    REAL(real_fstatat64, "fstatat64");
    FAIL_IF(stat_decide(dirfd, path, flags));
    return done(real_fstatat64(dirfd, path, buf, flags));
}

int statx(int dirfd, const char *path, int flags, unsigned int mask, struct statx *buf)
{
    REAL(real_statx, "statx");
    FAIL_IF(stat_decide(dirfd, path, flags));
    return done(real_statx(dirfd, path, flags, mask, buf));
}

/* The forms that programs built against a C library before 2.33 call. */
int __xstat(int ver, const char *path, struct stat *buf)
{
    REAL(real_xstat, "__xstat");
    FAIL_IF(stat_decide(AT_FDCWD, path, 0));
    return done(real_xstat(ver, path, buf));
}

int __lxstat(int ver, const char *path, struct stat *buf)
{
    REAL(real_lxstat, "__lxstat");
    FAIL_IF(stat_decide(AT_FDCWD, path, 0));
    return done(real_lxstat(ver, path, buf));
}

int __fxstat(int ver, int fd, struct stat *buf)
{
    REAL(real_fxstat, "__fxstat");
    FAIL_IF(stat_decide(fd, NULL, 0));
    return done(real_fxstat(ver, fd, buf));
}

int __fxstatat(int ver, int dirfd, const char *path, struct stat *buf, int flags)
{
    REAL(real_fxstatat, "__fxstatat");
    FAIL_IF(stat_decide(dirfd, path, flags));
    return done(real_fxstatat(ver, dirfd, path, buf, flags));
}

int __xstat64(int ver, const char *path, struct stat64 *buf)
{
    REAL(real_xstat64, "__xstat64");
    FAIL_IF(stat_decide(AT_FDCWD, path, 0));
    return done(real_xstat64(ver, path, buf));
}

int __lxstat64(int ver, const char *path, struct stat64 *buf)
{
    REAL(real_lxstat64, "__lxstat64");
    FAIL_IF(stat_decide(AT_FDCWD, path, 0));
    return done(real_lxstat64(ver, path, buf));
}

int __fxstat64(int ver, int fd, struct stat64 *buf)
{
    REAL(real_fxstat64, "__fxstat64");
    FAIL_IF(stat_decide(fd, NULL, 0));
    return done(real_fxstat64(ver, fd, buf));
}

int __fxstatat64(int ver, int dirfd, const char *path, struct stat64 *buf, int flags)
{
    REAL(real_fxstatat64, "__fxstatat64");
    FAIL_IF(stat_decide(dirfd, path, flags));
    return done(real_fxstatat64(ver, dirfd, path, buf, flags));
}

/* Allocations: the C library's own functions do the work. */
extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);

/* Counts an allocation; true when it is to fail. */
static int allocation_fails(void)
{
    if (!st.count_malloc || st.in_malloc)
        return 0;
    st.in_malloc = 1;
    long n = ++st.count[K_MALLOC];
    int fails = st.fail_kind == K_MALLOC && (n == st.fail_n || (st.fail_after && n > st.fail_n));
    if (fails) {
        ++st.injected;
        trace(K_MALLOC, n, "ENOMEM", "-", NULL);
    }
    write_counts();
    st.in_malloc = 0;
    return fails;
}

void *malloc(size_t size)
{
    if (allocation_fails()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    if (allocation_fails()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_calloc(count, size);
}

void *realloc(void *p, size_t size)
{
    if (allocation_fails()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_realloc(p, size);
}

/* Standard output: the n-th write fails (and with FAULT_AFTER=1 every
 * second one after it). */
static int stdout_write_fails(int fd)
{
    if (fd != STDOUT_FILENO || st.fail_kind != K_STDOUT)
        return 0;
    long n = ++st.count[K_STDOUT];
    int fails = n == st.fail_n || (st.fail_after && n > st.fail_n && (n - st.fail_n) % 2 == 0);
    if (fails)
        ++st.injected;
    trace(K_STDOUT, n, fails ? "fail" : "ok", "-", NULL);
    write_counts();
    return fails;
}

ssize_t writev(int fd, const struct iovec *iov, int count)
{
    if (stdout_write_fails(fd)) {
        errno = st.fail_errno;
        return -1;
    }
    return real_writev(fd, iov, count);
}

/* Directory streams: opendir by its path, fdopendir by its descriptor's. */
static DIR *(*real_opendir)(const char *);
static DIR *(*real_fdopendir)(int);

DIR *opendir(const char *path)
{
    init();
    if (real_opendir == NULL)
        find_real(&real_opendir, "opendir");
    char abs[PATH_MAX];
    absolute(AT_FDCWD, path, abs, sizeof abs);
    if (path_counts(abs)) {
        const int e = decide(K_OPENDIR, abs, NULL);
        if (e != 0) {
            errno = e;
            return NULL;
        }
    }
    DIR *d = real_opendir(path);
    stop_if_pending();
    return d;
}

DIR *fdopendir(int fd)
{
    if (real_fdopendir == NULL)
        find_real(&real_fdopendir, "fdopendir");
    if (fd_counts(fd)) {
        const int e = decide(K_OPENDIR, path_of_fd(fd), NULL);
        if (e != 0) {
            errno = e;
            return NULL;
        }
    }
    DIR *d = real_fdopendir(fd);
    stop_if_pending();
    return d;
}

/* fcntl and its 64 form: the third argument, where a command takes one, is
 * an int or a pointer, passed on as a pointer-sized value. */
static int fcntl_call(int fd, int cmd, void *arg)
{
    if (fd_counts(fd)) {
        const int e = decide(K_FCNTL, path_of_fd(fd), NULL);
        if (e != 0) {
            errno = e;
            return -1;
        }
    }
    return done(real_fcntl(fd, cmd, arg));
}

int fcntl(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return fcntl_call(fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return fcntl_call(fd, cmd, arg);
}

/* getcwd: counted by the directory it gives. */
char *getcwd(char *buf, size_t size)
{
    init();
    char here[PATH_MAX];
    if (real_getcwd(here, sizeof here) != NULL && path_counts(here)) {
        const int e = decide(K_GETCWD, here, NULL);
        if (e != 0) {
            errno = e;
            return NULL;
        }
    }
    char *r = real_getcwd(buf, size);
    stop_if_pending();
    return r;
}

/* The extended attributes of a descriptor. */
static ssize_t (*real_fgetxattr)(int, const char *, void *, size_t);
static ssize_t (*real_flistxattr)(int, char *, size_t);
static int (*real_fsetxattr)(int, const char *, const void *, size_t, int);
static int (*real_fremovexattr)(int, const char *);

ssize_t fgetxattr(int fd, const char *name, void *value, size_t size)
{
    REAL(real_fgetxattr, "fgetxattr");
    if (fd_counts(fd))
        FAIL_IF(decide(K_XATTR, path_of_fd(fd), NULL));
    return done_n(real_fgetxattr(fd, name, value, size));
}

ssize_t flistxattr(int fd, char *list, size_t size)
{
    REAL(real_flistxattr, "flistxattr");
    if (fd_counts(fd))
        FAIL_IF(decide(K_XATTR, path_of_fd(fd), NULL));
    return done_n(real_flistxattr(fd, list, size));
}

int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags)
{
    REAL(real_fsetxattr, "fsetxattr");
    if (fd_counts(fd))
        FAIL_IF(decide(K_XATTR, path_of_fd(fd), NULL));
    return done(real_fsetxattr(fd, name, value, size, flags));
}

int fremovexattr(int fd, const char *name)
{
    REAL(real_fremovexattr, "fremovexattr");
    if (fd_counts(fd))
        FAIL_IF(decide(K_XATTR, path_of_fd(fd), NULL));
    return done(real_fremovexattr(fd, name));
}
