# Cross-compiling for 64-bit ARM Linux with Debian's cross compiler, and
# running what is built under qemu-user:
#   apt-get install g++-aarch64-linux-gnu qemu-user
# The unit tests also need GoogleTest for arm64, through multiarch:
#   dpkg --add-architecture arm64 && apt-get update && apt-get install libgtest-dev:arm64
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The cross compiler's own libraries live under /usr/aarch64-linux-gnu,
# multiarch packages (GoogleTest) under /usr/lib/aarch64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs linked dynamically (the unit tests) find the ARM C and C++
# libraries in the cross compiler's folder; the tool itself is static.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
