#include "runtime/access.hpp"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "runtime/host_config.hpp"
#include "runtime/program.hpp"

#if KALDOR_HAVE_XATTR
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#endif
#if KALDOR_HAVE_LIBACL || KALDOR_HAVE_LIBATTR
#include <dlfcn.h>
#include <sys/mman.h>
#endif
#if KALDOR_HAVE_LIBACL
#include <acl/libacl.h>
#include <sys/acl.h>
#endif
#if KALDOR_HAVE_LIBATTR
#include <attr/error_context.h>
#include <attr/libattr.h>
using attr_calls_t = decltype(&::attr_copy_action);
#endif

// The C library tells through the attribute calls alone whether a file has
// an ACL; the libraries that copy one are loaded only for an input that
// carries something to copy, so that a run on a plain file loads neither.

namespace runtime {
namespace {

#if KALDOR_HAVE_XATTR
constexpr char posix_acl[] = "system.posix_acl_access";
// The kinds of access list that Linux file systems show as an attribute.
constexpr const char* acl_names[] = {posix_acl, "system.nfs4_acl", "system.richacl"};

// The file system keeps no attributes (of this kind) at all.
bool not_kept_here(int e) { return e == ENOTSUP || e == EOPNOTSUPP || e == ENOSYS; }

// unknown: an ACL of another kind, or a look that the host refused, so
// that nothing can be ruled out.
enum class acl_kind { none, posix, unknown };

acl_kind acl_of(int fd)
{
    acl_kind found = acl_kind::none;
    for (const char* name : acl_names) {
        if (::fgetxattr(fd, name, nullptr, 0) >= 0) {
            if (name != posix_acl)
                return acl_kind::unknown;
            found = acl_kind::posix;
        } else if (errno != ENODATA && !not_kept_here(errno)) {
            return acl_kind::unknown;
        }
    }
    return found;
}

// True when the file has no access ACL of its own any more.
bool remove_access_acl(int fd)
{
    return ::fremovexattr(fd, posix_acl) == 0 || errno == ENODATA || not_kept_here(errno);
}
#endif

#if KALDOR_HAVE_LIBACL || KALDOR_HAVE_LIBATTR
// Whether a failed dlopen was a refusal of memory: the loader says so, or,
// since a segment it could not map says nothing of why, the address space
// has no room left for a library of this size.
bool memory_refused(int e, const char* why)
{
    if (e == ENOMEM)
        return true;
    if (why != nullptr &&
        (std::strstr(why, "out of memory") != nullptr || std::strstr(why, std::strerror(ENOMEM)) != nullptr))
        return true;
    constexpr std::size_t room = 1 << 20;
    void* probe = ::mmap(nullptr, room, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED)
        return errno == ENOMEM;
    ::munmap(probe, room);
    return false;
}

// Opens a library by its shared-object name. One that cannot be found or
// loaded gives nullptr, and so does a refusal of memory, which is noted.
void* open_library(const char* soname, bool& refused)
{
    errno = 0;
    void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const int e = errno;
        refused = refused || memory_refused(e, ::dlerror());
    }
    return library;
}

// Looks up one call of a loaded library; false when it lacks it.
template <typename F>
bool find_call(void* library, const char* name, F& call)
{
    void* symbol = ::dlsym(library, name);
    if (symbol == nullptr)
        return false;
    static_assert(sizeof call == sizeof symbol);
    std::memcpy(&call, &symbol, sizeof call);
    return true;
}
#endif

#if KALDOR_HAVE_LIBACL
// libacl's calls, set once it is loaded; all or none.
struct acl_calls {
    decltype(&::acl_get_fd) get_fd = nullptr;
    decltype(&::acl_set_fd) set_fd = nullptr;
    decltype(&::acl_free) free = nullptr;
};
acl_calls acl_library;

// The input's ACL, read when the input was opened (its memory is taken
// before any file is made from it), and the file it was read from.
struct read_acl {
    acl_t acl = nullptr;
    dev_t dev = 0;
    ino_t ino = 0;
};
read_acl input_acl;

void load_acl_library(bool& refused)
{
    void* library = open_library(KALDOR_LIBACL_SONAME, refused);
    acl_calls found;
    if (library != nullptr && find_call(library, "acl_get_fd", found.get_fd) &&
        find_call(library, "acl_set_fd", found.set_fd) && find_call(library, "acl_free", found.free))
        acl_library = found;
}

// Reads the ACL of the input on fd, for copy_posix_acl. An ACL that
// cannot be read is read again there, and then counts as not kept.
void read_input_acl(int fd, bool& refused)
{
    struct stat st;
    if (acl_library.get_fd == nullptr || input_acl.acl != nullptr || ::fstat(fd, &st) != 0)
        return;
    input_acl.acl = acl_library.get_fd(fd);
    if (input_acl.acl == nullptr) {
        refused = refused || errno == ENOMEM;
        return;
    }
    input_acl.dev = st.st_dev;
    input_acl.ino = st.st_ino;
}
#endif

#if KALDOR_HAVE_LIBATTR
attr_calls_t attr_copy_action_call = nullptr;  // libattr's, set once it is loaded

void load_attr_library(bool& refused)
{
    void* library = open_library(KALDOR_LIBATTR_SONAME, refused);
    attr_calls_t found = nullptr;
    if (library != nullptr && find_call(library, "attr_copy_action", found))
        attr_copy_action_call = found;
}

// The input's extended attributes that a copy takes, read when the input
// is opened, so that the copy itself needs no memory: each is its name, its
// terminating NUL, the size of its value (a std::size_t's bytes) and the
// value. /etc/xattr.conf (through libattr) tells which to skip; the
// attributes that carry permissions are skipped too: the POSIX ACL goes
// through libacl, and any other kind of ACL (NFSv4, rich ACLs) is noted,
// since it cannot be kept faithfully.
struct input_attributes {
    dev_t dev = 0;
    ino_t ino = 0;
    bool read = false;
    bool other_permissions = false;
    std::string entries;
};
input_attributes attributes;

bool to_be_copied(const char* name)
{
    error_context quiet{};  // no hooks: nothing is printed
    const int action = attr_copy_action_call(name, &quiet);
    if (action == ATTR_ACTION_PERMISSIONS && std::strncmp(name, "system.posix_acl_", 17) != 0)
        attributes.other_permissions = true;
    return action == 0;
}

// Adds the value of one attribute to the entries; one that changed or went
// meanwhile is left out (the input's change time then shows the change).
void read_attribute(int fd, const char* name)
{
    const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
    if (size < 0)
        return;
    const std::size_t start = attributes.entries.size();
    const auto n = static_cast<std::size_t>(size);
    attributes.entries.append(name, std::strlen(name) + 1);
    attributes.entries.append(reinterpret_cast<const char*>(&n), sizeof n);
    const std::size_t at = attributes.entries.size();
    attributes.entries.resize(at + n);
    if (::fgetxattr(fd, name, attributes.entries.data() + at, n) != size)
        attributes.entries.resize(start);
}

void read_input_attributes(int fd, std::size_t listed)
{
    struct stat st;
    if (attr_copy_action_call == nullptr || attributes.read || ::fstat(fd, &st) != 0)
        return;
    std::string names(listed, '\0');
    const ssize_t got = ::flistxattr(fd, names.data(), names.size());
    names.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1)
        if (to_be_copied(names.c_str() + at))
            read_attribute(fd, names.c_str() + at);
    attributes.dev = st.st_dev;
    attributes.ino = st.st_ino;
    attributes.read = true;
}
#endif

#if KALDOR_HAVE_XATTR
// The POSIX ACL of from_fd set on to_fd; false where libacl is not loaded.
// Memory refused here ends the run, as a refused allocation does anywhere:
// an ACL is never dropped for want of memory.
bool copy_posix_acl(int from_fd, int to_fd)
{
#if KALDOR_HAVE_LIBACL
    if (acl_library.get_fd == nullptr)
        return false;
    struct stat st;
    const bool read_before = input_acl.acl != nullptr && ::fstat(from_fd, &st) == 0 &&
                             st.st_dev == input_acl.dev && st.st_ino == input_acl.ino;
    const acl_t acl = read_before ? input_acl.acl : acl_library.get_fd(from_fd);
    if (acl == nullptr && errno == ENOMEM)
        fatal(error::out_of_memory, operation::memory, 0);
    if (acl == nullptr)
        return false;
    const bool set = acl_library.set_fd(to_fd, acl) == 0;
    const int e = errno;
    if (!read_before)
        acl_library.free(acl);
    if (!set && e == ENOMEM)
        fatal(error::out_of_memory, operation::memory, 0);
    return set;
#else
    (void)from_fd;
    (void)to_fd;
    return false;
#endif
}

// The other extended attributes, where libattr is loaded and they were
// read from this file; false only where they hold an ACL of a kind that
// cannot be kept. Those that to_fd refuses are not kept.
bool copy_attributes(int from_fd, int to_fd)
{
#if KALDOR_HAVE_LIBATTR
    struct stat st;
    if (!attributes.read || ::fstat(from_fd, &st) != 0 || st.st_dev != attributes.dev ||
        st.st_ino != attributes.ino)
        return true;
    const std::string& e = attributes.entries;
    for (std::size_t at = 0; at < e.size();) {
        const char* name = e.c_str() + at;
        at += std::strlen(name) + 1;
        std::size_t size = 0;
        std::memcpy(&size, e.data() + at, sizeof size);
        at += sizeof size;
        (void)::fsetxattr(to_fd, name, e.data() + at, size, 0);
        at += size;
    }
    return !attributes.other_permissions;
#else
    (void)from_fd;
    (void)to_fd;
    return true;
#endif
}
#endif

}  // namespace

bool load_access_libraries(int fd)
{
#if KALDOR_HAVE_XATTR && (KALDOR_HAVE_LIBACL || KALDOR_HAVE_LIBATTR)
    const ssize_t listed = ::flistxattr(fd, nullptr, 0);
    if (listed <= 0)
        return true;  // nothing to copy, or nothing this file system shows
    bool refused = false;
    const bool posix = acl_of(fd) == acl_kind::posix;
#if KALDOR_HAVE_LIBACL
    if (posix && acl_library.get_fd == nullptr)
        load_acl_library(refused);
    if (posix)
        read_input_acl(fd, refused);
#endif
#if KALDOR_HAVE_LIBATTR
    // More than the POSIX ACL's own name (and its terminating NUL) listed.
    const auto acl_alone = static_cast<ssize_t>(posix ? sizeof posix_acl : 0);
    if (listed > acl_alone && attr_copy_action_call == nullptr)
        load_attr_library(refused);
    read_input_attributes(fd, static_cast<std::size_t>(listed));
#endif
    return !refused;
#else
    (void)fd;
    return true;
#endif
}

bool copy_access_control(int from_fd, int to_fd)
{
#if KALDOR_HAVE_XATTR
    bool kept = remove_access_acl(to_fd);
    switch (acl_of(from_fd)) {
    case acl_kind::none: break;
    case acl_kind::posix: kept = copy_posix_acl(from_fd, to_fd) && kept; break;
    case acl_kind::unknown: kept = false; break;
    }
    return copy_attributes(from_fd, to_fd) && kept;
#else
    (void)from_fd;
    (void)to_fd;
    return false;  // an ACL may be there, and nothing here can tell or copy it
#endif
}

void drop_inherited_access_list(int fd)
{
#if KALDOR_HAVE_XATTR
    (void)remove_access_acl(fd);
#else
    (void)fd;
#endif
}

bool has_access_list(int fd)
{
#if KALDOR_HAVE_XATTR
    return acl_of(fd) != acl_kind::none;
#else
    (void)fd;
    return true;
#endif
}

}  // namespace runtime
