#!/usr/bin/env bash
# Cross-builds the static 32-bit x86 Linux tool and runs, under qemu-user,
# the tests that 32 bits could break, which carry the CTest label 32-bit
# (tests/CMakeLists.txt): every unit test, the fuzz corpus, and the
# end-to-end tests of sizes past 4 GiB, time stamps past 2038, exact
# output, the limits, and the fault sweep. The whole suite runs on x86-64
# and arm64.
# Needs g++-i686-linux-gnu, qemu-user and libgtest-dev:i386.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

cmake --preset i386
cmake --build --preset i386
file build/i386/mapsort | grep -q 'ELF 32-bit.*Intel 80386' || { echo "not a 32-bit x86 program"; exit 1; }
ctest --preset i386 -L '^32-bit$'
echo "32-bit build and tests passed"
