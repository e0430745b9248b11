# The licence and the change log, installed as Debian wants them (and so in
# every install): ${CMAKE_INSTALL_DOCDIR}/copyright in Debian's
# machine-readable format, made from LICENSE when the build is configured,
# and changelog.gz from cmake/debian-changelog, compressed without a name or
# time stamp (gzip -9n) so that the package is reproducible.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE kaldor_license)
string(FIND "${kaldor_license}" "Permission is hereby granted" kaldor_terms_at)
string(SUBSTRING "${kaldor_license}" ${kaldor_terms_at} -1 kaldor_terms)
string(STRIP "${kaldor_terms}" kaldor_terms)
# In a DEP-5 paragraph each line of the text starts with a space, and an
# empty line is a lone full stop.
string(REPLACE "\n\n" "\n.\n" kaldor_terms "${kaldor_terms}")
string(REPLACE "\n" "\n " kaldor_terms "${kaldor_terms}")
set(kaldor_doc_dir ${CMAKE_BINARY_DIR}/doc)
file(WRITE ${kaldor_doc_dir}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: kaldor
Upstream-Contact: kaldor developers <kaldor@example.org>

Files: *
Copyright: 2026 the kaldor developers
License: Expat

License: Expat
 ${kaldor_terms}
")
find_program(GZIP_PROGRAM gzip)
if(GZIP_PROGRAM)
  add_custom_command(
    OUTPUT ${kaldor_doc_dir}/changelog.gz
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${PROJECT_SOURCE_DIR}/cmake/debian-changelog
            > ${kaldor_doc_dir}/changelog.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian-changelog
    COMMENT "Compressing the Debian change log")
  add_custom_target(debian_changelog ALL DEPENDS ${kaldor_doc_dir}/changelog.gz)
  install(FILES ${kaldor_doc_dir}/copyright ${kaldor_doc_dir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${kaldor_doc_dir}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian-changelog DESTINATION ${CMAKE_INSTALL_DOCDIR}
          RENAME changelog)
endif()

# The user's guide, the project's change log and the sample files that the
# guide's examples use, beside the licence, so that the examples can be
# followed after an install (from share/doc/kaldor/examples).
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        PATTERN ".git*" EXCLUDE)

# The Debian package, made with `cpack -G DEB` in the build directory: both
# programs in /usr/bin, stripped and without the .comment section, built
# with the hardening flags (CMakeLists.txt), the manual page under both
# names, the copyright, the change logs, the README and the examples. It
# passes lintian with no error or warning, and its pedantic checks with no
# hardening or section tag (tests/run-all.d/40-package).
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
# The modes Debian wants, whatever the umask of the one who builds it.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "kaldor developers <kaldor@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library dependencies are found by dpkg-shlibdeps (from dpkg-dev) when it
# is there; otherwise the libraries a C++ program of this build loads.
find_program(DPKG_SHLIBDEPS_PROGRAM dpkg-shlibdeps)
if(DPKG_SHLIBDEPS_PROGRAM)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(KALDOR_STATIC_LIBSTDCXX)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")  # the C++ run-time is linked in
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()
# libacl and libattr are loaded at run time, for an input with an ACL or
# extended attributes, so dpkg-shlibdeps cannot see them; without them such
# an input is converted with narrower permission bits.
set(kaldor_recommends "")
if(KALDOR_HAVE_LIBACL)
  list(APPEND kaldor_recommends libacl1)
endif()
if(KALDOR_HAVE_LIBATTR)
  list(APPEND kaldor_recommends libattr1)
endif()
if(kaldor_recommends)
  list(JOIN kaldor_recommends ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)
endif()

include(CPack)
