#!/usr/bin/env bash
# Packs the Debian package of a build folder, checks that it holds the
# tool, its manual and its copyright file under the right control fields
# and depends on nothing, and unpacks it into a folder.
# Usage: deb_package.sh BUILD_FOLDER ARCHITECTURE UNPACK_FOLDER
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=$1 architecture=$2 unpacked=$3

(cd "$build" && cpack -G DEB)
version=$(sed -n 's/^project(mapsort VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
package=$build/mapsort_${version}_${architecture}.deb
dpkg-deb --info "$package"
contents=$(dpkg-deb --contents "$package")
echo "$contents"
for path in ./usr/bin/mapsort ./usr/share/man/man1/mapsort.1.gz ./usr/share/doc/mapsort/copyright; do
    grep -q " $path\$" <<<"$contents" || { echo "the package lacks $path"; exit 1; }
done
[[ $(dpkg-deb --field "$package" Package Version Architecture | tr '\n' ' ') == "Package: mapsort Version: $version Architecture: $architecture " ]] ||
    { echo "unexpected control fields"; exit 1; }
# A static binary needs nothing from the package system.
[[ -z $(dpkg-deb --field "$package" Depends) ]] || { echo "the package depends on something"; exit 1; }
dpkg -x "$package" "$unpacked"
