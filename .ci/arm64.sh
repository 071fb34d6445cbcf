#!/usr/bin/env bash
# Cross-builds the static 64-bit ARM Linux tool with Debian's cross
# compiler, runs every test on it under qemu-user (unit tests, the fuzz
# corpus, the end-to-end tests with their fault sweeps), and packs and
# checks its Debian package.
# Needs g++-aarch64-linux-gnu, qemu-user and libgtest-dev:arm64.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

cmake --workflow --preset arm64

echo "== the arm64 Debian package"
(cd build/arm64 && cpack -G DEB)
version=$(sed -n 's/^project(mapsort VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
package=build/arm64/mapsort_${version}_arm64.deb
dpkg-deb --info "$package"
contents=$(dpkg-deb --contents "$package")
echo "$contents"
for path in ./usr/bin/mapsort ./usr/share/man/man1/mapsort.1.gz ./usr/share/doc/mapsort/copyright; do
    grep -q " $path\$" <<<"$contents" || { echo "the package lacks $path"; exit 1; }
done
[[ $(dpkg-deb --field "$package" Package Version Architecture | tr '\n' ' ') == "Package: mapsort Version: $version Architecture: arm64 " ]] ||
    { echo "unexpected control fields"; exit 1; }
# A static binary needs nothing from the package system.
[[ -z $(dpkg-deb --field "$package" Depends) ]] || { echo "the package depends on something"; exit 1; }

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg -x "$package" "$unpacked"
description=$(file -b "$unpacked/usr/bin/mapsort")
echo "$description"
[[ $description == *"ARM aarch64"* && $description == *"statically linked"* && $description == *stripped* &&
    $description != *"not stripped"* ]] || { echo "not a stripped static arm64 program"; exit 1; }

echo "== the unpacked arm64 tool, end to end under qemu-user"
export MAPSORT="$unpacked/usr/bin/mapsort" MAPSORT_EMULATOR="qemu-aarch64 -L /usr/aarch64-linux-gnu"
export MAPSORT_ERROR_TEXT=build/arm64/tests/error_text
for case in test_writes_the_exact_sorted_bytes test_arguments_change_nothing test_a_sorted_list_is_not_touched; do
    bash tests/e2e/run_case.sh tests/e2e/output_test.sh "$case"
done
bash tests/e2e/run_case.sh tests/e2e/failure_test.sh test_missing_list_is_reported_and_not_created
echo "arm64 build, tests and package passed"
