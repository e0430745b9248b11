#include "runtime/access.hpp"

#include <cerrno>
#include <cstring>

#include "runtime/host_config.hpp"

#if KALDOR_HAVE_LIBACL
#include <sys/types.h>
#include <acl/libacl.h>
#include <sys/acl.h>
#endif
#if KALDOR_HAVE_LIBATTR
#include <attr/error_context.h>
#include <attr/libattr.h>
#endif

namespace runtime {
namespace {

#if KALDOR_HAVE_LIBACL
// The file system keeps no ACLs at all, so none can exist.
bool no_acls_here(int e) { return e == ENOTSUP || e == EOPNOTSUPP || e == ENOSYS; }
#endif

#if KALDOR_HAVE_LIBATTR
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
    const int action = attr_copy_action(name, ctx);
    if (action == ATTR_ACTION_PERMISSIONS && std::strncmp(name, "system.posix_acl_", 17) != 0)
        reinterpret_cast<copy_context*>(ctx)->other_permissions = true;
    return action == 0;
}
#endif

}  // namespace

bool copy_access_control(int from_fd, int to_fd)
{
    bool kept = true;
#if KALDOR_HAVE_LIBATTR
    copy_context ctx;
    (void)attr_copy_fd(nullptr, from_fd, nullptr, to_fd, copy_this_attribute, &ctx.base);
    if (ctx.other_permissions)
        kept = false;
#endif
#if KALDOR_HAVE_LIBACL
    const int extended = acl_extended_fd(from_fd);
    if (extended < 0 && !no_acls_here(errno))
        return false;
    if (extended == 1) {
        const acl_t acl = acl_get_fd(from_fd);
        if (acl == nullptr)
            return false;
        const bool set = acl_set_fd(to_fd, acl) == 0;
        acl_free(acl);
        kept = kept && set;
    }
    return kept;
#else
    (void)from_fd;
    (void)to_fd;
    (void)kept;
    return false;  // an ACL may be there, and nothing here can tell or copy it
#endif
}

bool has_access_list(int fd)
{
#if KALDOR_HAVE_LIBACL
    const int extended = acl_extended_fd(fd);
    if (extended < 0)
        return !no_acls_here(errno);
    return extended == 1;
#else
    (void)fd;
    return true;
#endif
}

}  // namespace runtime
