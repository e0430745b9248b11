# Cross-building for aarch64 Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu), against Debian's arm64 libraries installed at
# their own multiarch place (dpkg --add-architecture arm64; libgtest-dev:arm64,
# libacl1-dev:arm64 ...), so that the programs run by path under qemu-user
# through binfmt_misc, with /lib/ld-linux-aarch64.so.1 as their loader.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Libraries and packages only of the target; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The test programs are listed (gtest_discover_tests) and run through the
# emulator; the programs they start run through binfmt_misc.
find_program(KALDOR_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(KALDOR_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KALDOR_QEMU_AARCH64})
endif()
