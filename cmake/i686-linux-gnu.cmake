# Cross-compiling for 32-bit x86 Linux with Debian's cross compiler, and
# running what is built under qemu-user:
#   apt-get install g++-i686-linux-gnu qemu-user
# and, for the unit tests, GoogleTest for i386 through multiarch:
#   dpkg --add-architecture i386 && apt-get update && apt-get install libgtest-dev:i386
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)

set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu /usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program static: the tests then need no 32-bit C library installed.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Not every x86-64 kernel runs 32-bit programs itself (some are built or
# started without it); qemu runs them everywhere.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386)
