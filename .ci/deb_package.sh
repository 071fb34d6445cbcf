#!/usr/bin/env bash
# Packs the Debian package of a build folder and checks it: the tool, its
# manual, changelog and copyright file under the right control fields, the
# version with its Debian revision; no dependencies, and Built-Using naming
# what the static binary carries; the maintainer scripts; Debian's checker
# (lintian) finds nothing; a second pack gives the same bytes. Then unpacks
# it into a folder.
# Usage: deb_package.sh BUILD_FOLDER ARCHITECTURE UNPACK_FOLDER
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=$1 architecture=$2 unpacked=$3

(cd "$build" && cpack -G DEB)
version=$(sed -n 's/^project(mapsort VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
revision=$(sed -n 's/^MAPSORT_DEB_REVISION:STRING=//p' "$build/CMakeCache.txt")
[[ -n $revision ]] || { echo "$build/CMakeCache.txt sets no MAPSORT_DEB_REVISION"; exit 1; }
version=$version-$revision
package=$build/mapsort_${version}_${architecture}.deb
dpkg-deb --info "$package"
contents=$(dpkg-deb --contents "$package")
echo "$contents"
for path in ./usr/bin/mapsort ./usr/share/man/man1/mapsort.1.gz ./usr/share/doc/mapsort/copyright \
    ./usr/share/doc/mapsort/changelog.Debian.gz ./usr/share/lintian/overrides/mapsort \
    ./lib/systemd/system/mapsort@.service ./lib/systemd/system/mapsort@.timer; do
    grep -q " $path\$" <<<"$contents" || { echo "the package lacks $path"; exit 1; }
done
[[ $(dpkg-deb --field "$package" Package Version Architecture | tr '\n' ' ') == "Package: mapsort Version: $version Architecture: $architecture " ]] ||
    { echo "unexpected control fields"; exit 1; }
# The scripts that reload systemd and stop the timers before a removal.
scripts=$(dpkg-deb --ctrl-tarfile "$package" | tar -tvf -)
for script in postinst prerm postrm; do
    grep -q "^-rwxr-xr-x root/root .* ./$script\$" <<<"$scripts" || { echo "the package has no executable $script"; exit 1; }
done
# A static binary needs nothing from the package system, and names the
# sources of what it carries: the C library and GCC's C++ and support
# libraries.
[[ -z $(dpkg-deb --field "$package" Depends) ]] || { echo "the package depends on something"; exit 1; }
built_using=$(dpkg-deb --field "$package" Built-Using)
[[ $built_using =~ (glibc|cross-toolchain-base)\ \(=\ [^\)]+\) && $built_using =~ gcc-[0-9]+(-cross)?\ \(=\ [^\)]+\) ]] ||
    { echo "Built-Using does not name the C library's and GCC's sources: '$built_using'"; exit 1; }
# The changelog's latest entry is this version.
changelog_version=$(dpkg-parsechangelog -l doc/changelog -S Version)
[[ $changelog_version == "$version" ]] ||
    { echo "doc/changelog's latest entry is $changelog_version, not $version"; exit 1; }

echo "== lintian -I -E --pedantic"
findings=$(lintian -I -E --pedantic "$package" 2>&1 | grep -v '^running with root privileges is not recommended!$' || true)
[[ -z $findings ]] || { echo "$findings"; exit 1; }
echo "no findings"

# File times in the package are the last commit's: packing again gives the
# same bytes.
first=$(sha256sum <"$package")
(cd "$build" && cpack -G DEB >/dev/null)
second=$(sha256sum <"$package")
echo "sha256 of two packs: ${first%% *} ${second%% *}"
[[ $first == "$second" ]] || { echo "two packs of one build differ"; exit 1; }
dpkg -x "$package" "$unpacked"
