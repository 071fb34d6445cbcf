# Cross-compiling for 64-bit ARM Linux with Debian's cross compiler, and
# running what is built under qemu-user:
#   apt-get install g++-aarch64-linux-gnu qemu-user
# The unit tests also need GoogleTest for arm64, through multiarch:
#   dpkg --add-architecture arm64 && apt-get update && apt-get install libgtest-dev:arm64
set(MAPSORT_CROSS_PROCESSOR aarch64)
set(MAPSORT_CROSS_TRIPLET aarch64-linux-gnu)
set(MAPSORT_CROSS_MULTIARCH aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross_linux.cmake)

# Programs linked dynamically (the unit tests) find the ARM C and C++
# libraries in the cross compiler's folder; the tool itself is static.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
