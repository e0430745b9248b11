// Who may use a file beyond its permission bits: its access control list
// (ACL) and its extended attributes, kept for a file made in place of
// another as `cp -a` keeps them, so that access never widens.
#pragma once

namespace runtime {

// Copies the extended attributes of from_fd (those the system's
// /etc/xattr.conf does not tell to skip) and its ACL to to_fd, a new file of
// this run; call it after the owner and group are set and before the
// permission bits. True when everything that grants or denies access was
// kept: the file has no ACL, or its ACL was copied. False when it has one
// that could not be copied, or when this build cannot tell (no ACL library):
// the caller then clears the group and other permission bits. Attributes
// that grant nothing and cannot be copied are simply not kept.
bool copy_access_control(int from_fd, int to_fd);

// True when the file has an ACL beyond its permission bits, or when this
// build cannot tell: a new file made from it then gets no group or other
// bits.
bool has_access_list(int fd);

}  // namespace runtime
