#!/usr/bin/env bash
# Cross-builds the static 64-bit ARM Linux tool with its tests with
# Debian's cross compiler and runs every test under qemu-user (unit tests,
# the fuzz corpus, the end-to-end tests with their fault sweeps); then packs
# and checks the Debian package of the tool alone, as the README builds it,
# and the archive, whose program must be the package's; and runs the
# unpacked tool end to end under qemu-user.
# Usage: arm64.sh [FOLDER]: FOLDER (by default build/arm64) is the arm64
# preset's build; CI passes the one the README check made in its fresh
# copy.
# Needs g++-aarch64-linux-gnu, qemu-user and libgtest-dev:arm64.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
tool_build=${1:-build/arm64}
[[ -x $tool_build/mapsort ]] || { echo "no $tool_build/mapsort: run the README's arm64 commands first"; exit 1; }

cmake --workflow --preset arm64-test

echo "== the arm64 Debian package, from $tool_build"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
.ci/deb_package.sh "$tool_build" arm64 "$unpacked"
description=$(file -b "$unpacked/usr/bin/mapsort")
echo "$description"
[[ $description == *"ARM aarch64"* && $description == *"statically linked"* && $description == *stripped* &&
    $description != *"not stripped"* ]] || { echo "not a stripped static arm64 program"; exit 1; }

echo "== the arm64 archive for any Linux, from $tool_build"
version=$(sed -n 's/^project(mapsort VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
archive=$tool_build/mapsort-$version-linux-aarch64.tar.gz
[[ -f $archive ]] || { echo "no $archive: run the README's arm64 commands first"; exit 1; }
tar -xzf "$archive" -C "$unpacked"
ls -l "$unpacked/mapsort-$version-linux-aarch64"
cmp "$unpacked/usr/bin/mapsort" "$unpacked/mapsort-$version-linux-aarch64/mapsort" ||
    { echo "the arm64 archive's program is not the arm64 package's"; exit 1; }

echo "== the unpacked arm64 tool, end to end under qemu-user"
export MAPSORT="$unpacked/usr/bin/mapsort" MAPSORT_EMULATOR="qemu-aarch64 -L /usr/aarch64-linux-gnu"
export MAPSORT_ERROR_TEXT=build/arm64-test/tests/error_text
for case in test_writes_the_exact_sorted_bytes test_arguments_change_nothing test_a_sorted_list_is_not_touched; do
    bash tests/e2e/run_case.sh tests/e2e/output_test.sh "$case"
done
bash tests/e2e/run_case.sh tests/e2e/failure_test.sh test_missing_list_is_reported_and_not_created
echo "arm64 build, tests and package passed"
