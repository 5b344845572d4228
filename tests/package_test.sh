#!/bin/sh
# Makes the Debian package with cpack and checks it: its metadata (name,
# version, dependencies on zlib and libpng) with dpkg-deb -I, its contents
# (library with SONAME link, headers, qnzip, pkg-config and CMake files, the
# licence as the copyright file, the man page when the tree has one) with
# dpkg-deb -c, and qnzip unpacked into a scratch root runs on the packaged
# library.
#
# Usage: package_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
if ! command -v dpkg-deb >/dev/null 2>&1; then
  echo "package test skipped: dpkg-deb is missing"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
package=$(find "$work" -maxdepth 1 -name 'quarnelite_*.deb')
[ -n "$package" ] || { echo "no package made"; cat "$work/cpack.log"; exit 1; }

dpkg-deb -I "$package" >"$work/info"
for wanted in 'Package: quarnelite' 'Version: 0.1.0' 'Depends:.*zlib1g' 'Depends:.*libpng'; do
  grep -q "$wanted" "$work/info" || { echo "metadata lacks $wanted:"; cat "$work/info"; exit 1; }
done

dpkg-deb -c "$package" | awk '{print $6}' >"$work/contents"
expected='./usr/lib/libquarnelite.so.0.1.0 ./usr/lib/libquarnelite.so.0 ./usr/lib/libquarnelite.so
  ./usr/include/quarnelite.h ./usr/include/quarnelite/flat.h ./usr/include/quarnelite/memory.h
  ./usr/bin/qnzip ./usr/lib/pkgconfig/quarnelite.pc ./usr/lib/cmake/Quarnelite/QuarneliteConfig.cmake
  ./usr/lib/cmake/Quarnelite/QuarneliteTargets.cmake ./usr/share/doc/quarnelite/copyright'
[ -f "$source/tools/qnzip/qnzip.1" ] && expected="$expected ./usr/share/man/man1/qnzip.1"
for file in $expected; do
  grep -qx "$file" "$work/contents" || { echo "package lacks $file:"; cat "$work/contents"; exit 1; }
done

dpkg-deb -x "$package" "$work/root"
cmp "$work/root/usr/share/doc/quarnelite/copyright" "$source/LICENSE" ||
  { echo "the packaged copyright file is not LICENSE"; exit 1; }
"$work/root/usr/bin/qnzip" --version >/dev/null
echo "package ok: $(basename "$package")"
