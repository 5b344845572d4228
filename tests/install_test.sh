#!/bin/sh
# Installs the build into a temporary prefix and builds two consumers against
# the installed tree alone: a C program on the flat header through
# pkg-config, and a C++ program on the classes through find_package. Both
# run, as does the installed qnzip and (where the interpreter can load the
# library) the Python module installed with pip into a virtual environment.
#
# Usage: install_test.sh BUILD_DIR SOURCE_DIR PYTHON [CONSUMER_FLAGS [PYTHON_LOADS]]
# CONSUMER_FLAGS are compiler and linker flags for the consumers (the
# build's own C flags, -m32 in the 32-bit build, and the sanitizer build's
# -fsanitize options: an instrumented library loads only into an
# instrumented program). PYTHON_LOADS is ON when PYTHON can load the library.
set -eu
build=$1
source=$2
python=$3
flags=${4:-}
python_loads_library=${5:-OFF}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
for file in include/quarnelite.h include/quarnelite/flat.h include/quarnelite/abortablemonitor.h \
    bin/qnzip share/doc/quarnelite/copyright; do
  [ -e "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
pc=$(find "$prefix" -name quarnelite.pc)
config=$(find "$prefix" -name QuarneliteConfig.cmake)
library=$(find "$prefix" -name 'libquarnelite.so.*.*')
[ -n "$pc" ] && [ -n "$config" ] && [ -n "$library" ] || { echo "package files missing"; exit 1; }
grep -qx 'License: MIT' "$pc" || { echo "quarnelite.pc names no licence"; exit 1; }
soname=$(readelf -d "$library" | sed -n 's/.*SONAME.*\[\(.*\)\].*/\1/p')
[ "$soname" = libquarnelite.so.0 ] || { echo "unexpected SONAME: $soname"; exit 1; }
if [ -f "$source/tools/qnzip/qnzip.1" ]; then
  [ -n "$(find "$prefix" -name qnzip.1)" ] || { echo "man page not installed"; exit 1; }
fi
"$prefix/bin/qnzip" --version >/dev/null

cd "$work"
printf 'installed by the install test\n' >data.txt

# C on the flat interface, flags from pkg-config.
cat >flat.c <<'C'
#include <quarnelite/flat.h>
#include <stdio.h>
int main(void) {
  int16_t count = 0, status = 0;
  QNZipDir* records;
  if (QNCreate("flat.zip", "data.txt", 0, NULL) != 0) return 1;
  records = QNReadDir("flat.zip", &count, &status);
  if (!records || count != 1 || records[0].size != 30) return 2;
  printf("%s\n", records[0].name);
  QNFreeDir(records);
  return 0;
}
C
cflags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags quarnelite)
libs=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --libs quarnelite)
cc -std=c99 -Wall -Werror $flags $cflags flat.c -o flat_c $libs
LD_LIBRARY_PATH=$(dirname "$library") ./flat_c >flat.out || { echo "C consumer failed: $?"; exit 1; }
[ "$(cat flat.out)" = data.txt ] || { echo "C consumer: $(cat flat.out)"; exit 1; }

# C++ on the classes, through the CMake package.
mkdir classes
cat >classes/CMakeLists.txt <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(Consumer CXX)
find_package(Quarnelite 0.1 REQUIRED CONFIG)
add_executable(classes classes.cpp)
target_link_libraries(classes PRIVATE Quarnelite::quarnelite)
CMAKE
cat >classes/classes.cpp <<'CPP'
#include <quarnelite.h>
#include <cstdio>
int main() {
  QNPkArchive archive("classes.zip");
  QNEntryList list(nullptr, PkCompressFileTools(6, 15, 8));
  list.AddWildCardFiles("data.txt", 0);
  if (archive.Create(list) != 1) return 1;
  QNPkArchive reader("classes.zip");
  QNEntryList entries(nullptr, PkDecompressFileTools());
  if (reader.ReadDirectory(entries) < 0) return 2;
  QNEntry* entry = entries.GetFirstEntry();
  QNMemory* memory = new QNMemory("data.txt");
  delete entry->GetStorage();
  entry->SetStorage(memory);
  if (reader.Extract(entries) != 1) return 3;
  std::printf("%.*s", (int)memory->size, (const char*)memory->GetBlock());
  return 0;
}
CPP
cmake -S classes -B classes/build -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$flags" \
  >classes.log 2>&1 || { cat classes.log; exit 1; }
cmake --build classes/build >>classes.log 2>&1 || { cat classes.log; exit 1; }
./classes/build/classes >classes.out || { echo "C++ consumer failed: $?"; exit 1; }
[ "$(cat classes.out)" = "installed by the install test" ] || { echo "C++ consumer failed"; exit 1; }

# The Python module, installed offline with pip. An interpreter cannot load
# the sanitizer build's library, nor one of another word size (the 32-bit
# build), so those builds leave it out.
if [ "$python_loads_library" != ON ]; then
  echo "install ok (Python module skipped: the interpreter cannot load this build's library)"
  exit 0
fi
"$python" -m venv --without-pip venv
"$python" -m pip --python ./venv/bin/python install -q --no-index "$source/bindings/python" \
  >pip.log 2>&1 || { cat pip.log; exit 1; }
cd "$work/classes"  # away from any source tree
QUARNELITE_LIBRARY=$library "$work/venv/bin/python" -c '
import quarnelite, sys
archive = quarnelite.open("../flat.zip")
assert archive.namelist() == ["data.txt"], archive.namelist()
assert archive.read("data.txt") == b"installed by the install test\n"
assert "bindings" not in quarnelite.__file__, quarnelite.__file__
'
echo "install ok"
