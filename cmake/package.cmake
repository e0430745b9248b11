# The Debian package, made with `cpack -G DEB` in the build directory: both
# programs in /usr/bin and the manual page under both names.
set(CPACK_PACKAGE_NAME kaldor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "kaldor developers")
set(CPACK_PACKAGE_CONTACT "kaldor developers <kaldor@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert DOS plain text into tagged text")
set(CPACK_PACKAGE_DESCRIPTION
    "kaldor reads plain text files written on MS-DOS line by line and turns\n\
every line into tagged text for a typesetting workflow: angle brackets are\n\
doubled, quotes become the codes <169> and <170>, runs of spaces shrink to\n\
one, control characters disappear, bytes are reduced to 7 bits and dot\n\
command lines become empty; its backslash codes become <B>, <I> and <D>.\n\
temp is the same converter without the backslash codes.")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "kaldor developers <kaldor@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library dependencies are found by dpkg-shlibdeps (from dpkg-dev) when it
# is there; otherwise the libraries a C++ program of this build links.
find_program(DPKG_SHLIBDEPS_PROGRAM dpkg-shlibdeps)
if(DPKG_SHLIBDEPS_PROGRAM)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

include(CPack)
