#!/usr/bin/env bash
# Formatting, clang-tidy and cppcheck over every C++ file; any finding fails.
# Needs a configured build/dev (for compile_commands.json).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

mapfile -t sources < <(git ls-files '*.cpp' '*.h')

echo "== clang-format"
clang-format --dry-run --Werror "${sources[@]}"

echo "== clang-tidy"
mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep '\.cpp$')
# It counts the warnings it hid in system headers on stderr; only findings matter.
{ clang-tidy -p build/dev --quiet "${units[@]}" 2>&1; } | { grep -v 'warnings generated' || true; }

echo "== cppcheck"
cppcheck --project=build/dev/compile_commands.json --library=googletest \
    --enable=warning,style,performance,portability --inline-suppr --error-exitcode=1 --quiet \
    --suppress=missingIncludeSystem --suppress=useStlAlgorithm -i build
echo "static checks clean"
