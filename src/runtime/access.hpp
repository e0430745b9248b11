// Who may use a file beyond its permission bits: its access control list
// (ACL) and its extended attributes, kept for a file made in place of
// another as `cp -a` keeps them, so that access never widens.
#pragma once

namespace runtime {

// Looks at what the input open on fd carries beyond its permission bits and,
// only where it carries something, loads the library that keeps it (libacl
// for an ACL, libattr for the rules on other extended attributes) and reads
// what a copy takes, so that the copy needs no memory of its own. Call it
// once the input is open and before any file is made from it. A library
// that cannot be found or loaded is left out (the run then keeps what a
// build without it keeps). False only where the host refused memory.
bool load_access_libraries(int fd);

// Copies the extended attributes of from_fd (those the system's
// /etc/xattr.conf does not tell to skip, as read by load_access_libraries)
// and its ACL to to_fd, a new file of this run; call it after the owner and group are set and before the
// permission bits. An access ACL that to_fd took from its directory's
// default ACL is removed first. True when everything that grants or denies
// access was kept: the file has no ACL, or its ACL was copied. False when it
// has one that could not be copied, or when this host cannot tell: the
// caller then clears the group and other permission bits. Attributes that
// grant nothing and cannot be copied are simply not kept.
bool copy_access_control(int from_fd, int to_fd);

// Removes the access ACL that a new file of this run took from its
// directory's default ACL, so that no one gains access through it while
// the file is filled. Nothing to do where there is none.
void drop_inherited_access_list(int fd);

// True when the file has an ACL beyond its permission bits, or when this
// host cannot tell: a new file made from it then gets no group or other
// bits.
bool has_access_list(int fd);

}  // namespace runtime
