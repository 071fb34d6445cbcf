#!/usr/bin/env bash
# The manual page renders cleanly under groff and mandoc, within 80
# columns; the Debian package holds what it should and Debian's checker
# accepts it; the archive for any Linux holds what it should; two builds of
# each in separate folders give the same bytes; and the tool unpacked from
# the package sorts a list end to end.
# Usage: package_check.sh [TOOL_FOLDER [TEST_FOLDER]]: the tool preset's
# build (by default build/tool) and the dev preset's, for the tests' helper
# that gives the C library's words for errors (by default build/dev). CI
# passes the ones the README check made in its fresh copies.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
tool_build=${1:-build/tool}
error_text=${2:-build/dev}/tests/error_text
[[ -x $tool_build/mapsort ]] || { echo "no $tool_build/mapsort: run cmake --workflow --preset default first"; exit 1; }
[[ -x $error_text ]] || { echo "no $error_text: run cmake --workflow --preset test first"; exit 1; }

missing=()
for tool in lintian:lintian mandoc:mandoc dpkg-parsechangelog:dpkg-dev groff:groff-base; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
done
if ((${#missing[@]})); then
    echo "== installing ${missing[*]}"
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

echo "== manual page"
warnings=$(groff -man -ww -z "$tool_build/mapsort.1" 2>&1)
[[ -z $warnings ]] || { echo "$warnings"; exit 1; }
warnings=$(mandoc -T lint "$tool_build/mapsort.1" 2>&1 || true)
[[ -z $warnings ]] || { echo "mandoc -T lint:"; echo "$warnings"; exit 1; }
# As a terminal of 80 columns shows it: no line wider.
wide=$(groff -man -Tascii -rLL=80n -P-cbou "$tool_build/mapsort.1" | awk 'length > 80')
[[ -z $wide ]] || { echo "the manual page is wider than 80 columns:"; echo "$wide"; exit 1; }
# Nor a word, a path or a command broken across two lines at a hyphen.
broken=$(groff -man -Tascii -rLL=80n -P-cbou "$tool_build/mapsort.1" | grep -E '[[:alnum:]]-$' || true)
[[ -z $broken ]] || { echo "the manual page breaks words at a hyphen:"; echo "$broken"; exit 1; }
grep -q "^\.TH MAPSORT 1 .*\"mapsort $(sed -n 's/^project(mapsort VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)\"" "$tool_build/mapsort.1" ||
    { echo "the manual page does not carry the project's version"; exit 1; }
unpacked=$(mktemp -d)
again=$(mktemp -d)
trap 'rm -rf "$unpacked" "$again"' EXIT
echo "== Debian package, from $tool_build"
.ci/deb_package.sh "$tool_build" amd64 "$unpacked"
warnings=$(zcat "$unpacked/usr/share/man/man1/mapsort.1.gz" | groff -man -ww -z 2>&1)
[[ -z $warnings ]] || { echo "$warnings"; exit 1; }
description=$(file -b "$unpacked/usr/bin/mapsort")
echo "$description"
[[ $description == *"statically linked"* && $description == *stripped* && $description != *"not stripped"* ]] ||
    { echo "not a stripped static program"; exit 1; }
if objdump -h "$unpacked/usr/bin/mapsort" | grep -q ' \.comment '; then
    echo "the packaged program keeps its .comment section"; exit 1
fi

echo "== the archive for any Linux"
version=$(sed -n 's/^project(mapsort VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
archive=mapsort-$version-linux-x86_64.tar.gz
cmake --build "$tool_build" --target linux_archive
listing=$(tar -tvzf "$tool_build/$archive")
echo "$listing"
expected="drwxr-xr-x 0/0 mapsort-$version-linux-x86_64/
-rw-r--r-- 0/0 mapsort-$version-linux-x86_64/LICENSE
-rw-r--r-- 0/0 mapsort-$version-linux-x86_64/README.md
-rw-r--r-- 0/0 mapsort-$version-linux-x86_64/copyright
-rwxr-xr-x 0/0 mapsort-$version-linux-x86_64/mapsort
-rw-r--r-- 0/0 mapsort-$version-linux-x86_64/mapsort.1
-rw-r--r-- 0/0 mapsort-$version-linux-x86_64/mapsort@.service
-rw-r--r-- 0/0 mapsort-$version-linux-x86_64/mapsort@.timer"
[[ $(awk '{ print $1, $2, $6 }' <<<"$listing") == "$expected" ]] ||
    { echo "the archive should hold exactly, so:"; echo "$expected"; exit 1; }
tar -xzf "$tool_build/$archive" -C "$unpacked"
cmp "$unpacked/usr/bin/mapsort" "$unpacked/mapsort-$version-linux-x86_64/mapsort" ||
    { echo "the archive's program is not the package's"; exit 1; }

echo "== the package and the archive again, from a second build in another folder"
cmake --preset tool -B "$again" >/dev/null
cmake --build "$again"
(cd "$again" && cpack -G DEB >/dev/null)
cmake --build "$again" --target linux_archive >/dev/null
package=mapsort_$(dpkg-deb --field "$tool_build"/mapsort_*_amd64.deb Version)_amd64.deb
for made in "$package" "$archive"; do
    sha256sum "$tool_build/$made" "$again/$made"
    [[ $(sha256sum <"$tool_build/$made") == $(sha256sum <"$again/$made") ]] ||
        { echo "two builds of one source give different $made"; exit 1; }
done

echo "== the unpacked tool, end to end"
# The C library's words for errors, from the helper the tests build.
export MAPSORT_ERROR_TEXT=$error_text
for case in test_writes_the_exact_sorted_bytes test_arguments_change_nothing test_a_sorted_list_is_not_touched; do
    MAPSORT="$unpacked/usr/bin/mapsort" bash tests/e2e/run_case.sh tests/e2e/output_test.sh "$case"
done
MAPSORT="$unpacked/usr/bin/mapsort" bash tests/e2e/run_case.sh tests/e2e/failure_test.sh \
    test_missing_list_is_reported_and_not_created
echo "package checks passed"
