# Cross-compiling for 32-bit x86 Linux with Debian's cross compiler, and
# running what is built under qemu-user:
#   apt-get install g++-i686-linux-gnu qemu-user
# and, for the unit tests, GoogleTest for i386 through multiarch:
#   dpkg --add-architecture i386 && apt-get update && apt-get install libgtest-dev:i386
set(MAPSORT_CROSS_PROCESSOR i686)
set(MAPSORT_CROSS_TRIPLET i686-linux-gnu)
set(MAPSORT_CROSS_MULTIARCH i386-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross_linux.cmake)

# Every program static: the tests then need no 32-bit C library installed.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Not every x86-64 kernel runs 32-bit programs itself (some are built or
# started without it); qemu runs them everywhere.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386)
