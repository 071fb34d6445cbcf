#!/usr/bin/env bash
# Cross-builds the static 32-bit x86 Linux tool and runs, under qemu-user,
# its unit tests, the fuzz corpus, and the end-to-end tests that 32 bits
# could break: sizes past 4 GiB, time stamps past 2038, exact output, the
# limits, and the fault sweep. The whole suite runs on x86-64 and arm64.
# Needs g++-i686-linux-gnu, qemu-user and libgtest-dev:i386.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

cmake --preset i386
cmake --build --preset i386
file build/i386/mapsort | grep -q 'ELF 32-bit.*Intel 80386' || { echo "not a 32-bit x86 program"; exit 1; }
e2e='test_(writes_the_exact_sorted_bytes|a_sorted_list_is_not_touched|a_list_stamped_after_2038_is_sorted'
e2e+='|a_list_over_64_mib_is_refused|missing_list_is_reported_and_not_created|more_than_4096_names_leaves_the_list_untouched'
e2e+='|errors_while_saving_leave_the_list_intact|every_failing_call_leaves_the_old_or_the_sorted_list)'
# Unit tests are named suite.case, the end-to-end ones e2e.test_...
ctest --preset i386 -R "^(e2e\.$e2e\$|fuzz_corpus\.|[a-z_/]+\.[a-z_])"
echo "32-bit build and tests passed"
