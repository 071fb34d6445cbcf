#!/usr/bin/env bash
# Formatting, clang-tidy and cppcheck over every C++ file, shellcheck over
# every script; any finding fails, once every check has run: one run shows
# them all.
# clang-tidy and cppcheck read each file's flags from the compile commands
# of build/dev and build/windows-test, which this configures and does not
# build. Needs MinGW-w64.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
cmake --preset dev >/dev/null

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
failed=()

echo "== clang-format"
clang-format --dry-run --Werror "${sources[@]}" || failed+=(clang-format)

# clang-tidy counts the warnings it hid in system headers on stderr; only
# findings matter.
tidy() { { clang-tidy --quiet "$@" 2>&1; } | { grep -v 'warnings generated' || true; }; }

echo "== clang-tidy"
mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep '\.cpp$' | grep -v '_windows\.cpp$')
tidy -p build/dev "${units[@]}" || failed+=(clang-tidy)

echo "== clang-tidy, Windows code (as the MinGW-w64 build sees it)"
cmake --preset windows-test >/dev/null
mingw_headers=(/usr/lib/gcc/x86_64-w64-mingw32/*-posix/include/c++)
mingw_cxx=${mingw_headers[0]}
mapfile -t windows_units < <(printf '%s\n' "${sources[@]}" | grep '_windows\.cpp$')
tidy -p build/windows-test --extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-isystem"$mingw_cxx" \
    --extra-arg=-isystem"$mingw_cxx/x86_64-w64-mingw32" "${windows_units[@]}" || failed+=("clang-tidy (Windows)")

echo "== shellcheck"
mapfile -t scripts < <(git ls-files '*.sh' .ci/run cmake/deb)
shellcheck "${scripts[@]}" || failed+=(shellcheck)

echo "== cppcheck"
cppcheck --project=build/dev/compile_commands.json --library=googletest \
    --enable=warning,style,performance,portability --inline-suppr --error-exitcode=1 --quiet \
    --suppress=missingIncludeSystem --suppress=useStlAlgorithm -i build || failed+=(cppcheck)
if ((${#failed[@]})); then
    echo "static checks failed: ${failed[*]}"
    exit 1
fi
echo "static checks clean"
