#!/bin/sh
# Installs the Debian packages that building and testing need, when missing.
set -eu
# zip, unzip, p7zip-full (7z), python3 and libarchive-tools (bsdtar) are the
# peers the tests check archives against; strace lets the crash test stop
# qnzip at each change of a file; python3-pip and python3-venv install the
# Python module in the install test; clang and its runtime (libFuzzer, only
# recommended by clang) build the fuzzers.
packages="build-essential cmake pkg-config zlib1g-dev libpng-dev libgtest-dev
          zip unzip p7zip-full python3 libarchive-tools libzip-dev strace python3-pip python3-venv
          clang libclang-rt-14-dev"
missing=""
for package in $packages; do
  # A removed package whose configuration files remain is known to dpkg but
  # missing; one installed for two architectures (after test-32bit.sh) shows
  # a line for each.
  dpkg-query -W -f '${Status}\n' "$package" 2>/dev/null | grep -qx 'install ok installed' ||
    missing="$missing $package"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages:$missing (run as root to install them)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q $missing
