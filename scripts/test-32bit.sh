#!/bin/sh
# Builds the library for 32-bit x86 (-m32) with warnings as errors and runs
# every test there. Installs the i386 packages it needs when they are missing
# (as root) and builds a 32-bit GoogleTest from /usr/src/googletest under build/.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}

packages="g++-multilib zlib1g-dev:i386 libpng-dev:i386"
missing=""
for package in $packages; do
  status=$(dpkg-query -W -f '${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing="$missing $package"
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages:$missing (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  apt-get update -q
  apt-get install -y -q $missing
fi

libdir=/usr/lib/i386-linux-gnu
gtest=$PWD/build/gtest32
if [ ! -f "$gtest/install/lib/libgtest.a" ]; then
  echo "== GoogleTest for -m32"
  cmake -S /usr/src/googletest -B "$gtest/build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS=-m32 -DCMAKE_C_FLAGS=-m32 -DBUILD_GMOCK=OFF \
    -DCMAKE_INSTALL_PREFIX="$gtest/install" -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
  cmake --build "$gtest/build" -j "$jobs"
  cmake --install "$gtest/build" >/dev/null
fi

echo "== 32-bit build (-m32 -Wall -Wextra -Werror)"
cmake -S . -B build/m32 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQN_WERROR=ON -DQN_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS=-m32 -DCMAKE_C_FLAGS=-m32 -DCMAKE_PREFIX_PATH="$gtest/install" \
  -DZLIB_LIBRARY="$libdir/libz.so" -DPNG_LIBRARY="$libdir/libpng.so" >/dev/null
cmake --build build/m32 -j "$jobs"
ctest --test-dir build/m32 -j "$jobs" --output-on-failure
echo "== all tests passed in the 32-bit build"
