#!/bin/sh
# Installs the Debian packages that building and testing need, when missing.
set -eu
packages="build-essential cmake pkg-config zlib1g-dev libpng-dev libgtest-dev libbenchmark-dev
          zip unzip p7zip-full python3"
missing=""
for package in $packages; do
  dpkg -s "$package" >/dev/null 2>&1 || missing="$missing $package"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages:$missing (run as root to install them)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q $missing
