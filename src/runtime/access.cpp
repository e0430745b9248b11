#include "runtime/access.hpp"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "runtime/host_config.hpp"

#if KALDOR_HAVE_XATTR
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

void load_acl_library(bool& refused)
{
    void* library = open_library(KALDOR_LIBACL_SONAME, refused);
    acl_calls found;
    if (library != nullptr && find_call(library, "acl_get_fd", found.get_fd) &&
        find_call(library, "acl_set_fd", found.set_fd) && find_call(library, "acl_free", found.free))
        acl_library = found;
}
#endif

#if KALDOR_HAVE_LIBATTR
struct attr_calls {
    decltype(&::attr_copy_fd) copy_fd = nullptr;
    decltype(&::attr_copy_action) copy_action = nullptr;
};
attr_calls attr_library;

void load_attr_library(bool& refused)
{
    void* library = open_library(KALDOR_LIBATTR_SONAME, refused);
    attr_calls found;
    if (library != nullptr && find_call(library, "attr_copy_fd", found.copy_fd) &&
        find_call(library, "attr_copy_action", found.copy_action))
        attr_library = found;
}

// attr_copy_fd's context, carrying what its check saw. Its error and quote
// hooks are left empty: nothing is printed.
struct copy_context {
    error_context base{};
    bool other_permissions = false;  // an ACL of a kind libacl does not handle
};

// Skips what /etc/xattr.conf says to skip, and the attributes that carry
// permissions: the POSIX ACL goes through libacl; any other kind of ACL
// (NFSv4, rich ACLs) is noted, since it cannot be kept faithfully.
int copy_this_attribute(const char* name, error_context* ctx)
{
    const int action = attr_library.copy_action(name, ctx);
    if (action == ATTR_ACTION_PERMISSIONS && std::strncmp(name, "system.posix_acl_", 17) != 0)
        reinterpret_cast<copy_context*>(ctx)->other_permissions = true;
    return action == 0;
}
#endif

#if KALDOR_HAVE_XATTR
// The POSIX ACL of from_fd set on to_fd; false where libacl is not loaded.
bool copy_posix_acl(int from_fd, int to_fd)
{
#if KALDOR_HAVE_LIBACL
    if (acl_library.get_fd == nullptr)
        return false;
    const acl_t acl = acl_library.get_fd(from_fd);
    if (acl == nullptr)
        return false;
    const bool set = acl_library.set_fd(to_fd, acl) == 0;
    acl_library.free(acl);
    return set;
#else
    (void)from_fd;
    (void)to_fd;
    return false;
#endif
}

// The other extended attributes, where libattr is loaded; false only where
// they hold an ACL of a kind that cannot be kept.
bool copy_attributes(int from_fd, int to_fd)
{
#if KALDOR_HAVE_LIBATTR
    if (attr_library.copy_fd == nullptr)
        return true;
    copy_context ctx;
    (void)attr_library.copy_fd(nullptr, from_fd, nullptr, to_fd, copy_this_attribute, &ctx.base);
    return !ctx.other_permissions;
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
#endif
#if KALDOR_HAVE_LIBATTR
    // More than the POSIX ACL's own name (and its terminating NUL) listed.
    const auto acl_alone = static_cast<ssize_t>(posix ? sizeof posix_acl : 0);
    if (listed > acl_alone && attr_library.copy_fd == nullptr)
        load_attr_library(refused);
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
