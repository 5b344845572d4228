#!/bin/sh
# Extract and test of one large file (the large part of qnzip_parts_bench.sh:
# text of random hex words) by qnzip beside unzip, 7z and bsdtar, all reading
# the archive qnzip made (whose entry is deflated in segments), on the given
# cores and on two of them. With a second qnzip (an older build, say), that
# one makes and reads an archive of its own too, so that the two can be set
# side by side. Each tool runs in turn, five rounds, and the median wall and
# CPU seconds of the five are printed, with the archive sizes.
#
#   sh bench/qnzip_large_bench.sh [qnzip] [MB, default 300] [CORES, default 0-3] [TWO, default 0,1] [old qnzip]
#   sh bench/qnzip_large_bench.sh build/release/tools/qnzip/qnzip 300 7-10 7,8 /tmp/old/qnzip
set -eu
cd "$(dirname "$0")/.."
qnzip=$(realpath "${1:-build/release/tools/qnzip/qnzip}")
large=${2:-300}
cores=${3:-0-3}
two=${4:-0,1}
old=${5:+$(realpath "$5")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
mkdir "$work/large"
python3 - "$work/large/large.bin" "$large" <<'PY'
import os, random, sys
path, large = sys.argv[1], int(sys.argv[2])
random.seed(11)
with open(path, 'wb') as out:
    words = [os.urandom(8).hex() for _ in range(4096)]
    for _ in range(large * 16):
        out.write((' '.join(random.choice(words) for _ in range(3600))).encode()[:65536])
PY
cd "$work/large"
taskset -c "$cores" "$qnzip" create -q "$work/q.zip" large.bin
[ -n "$old" ] && taskset -c "$cores" "$old" create -q "$work/old.zip" large.bin
taskset -c "$cores" zip -q -6 "$work/z.zip" large.bin
cd "$work"
printf 'sizes: qnzip %s' "$(stat -c %s q.zip)"
[ -n "$old" ] && printf ', old qnzip %s' "$(stat -c %s old.zip)"
printf ', zip -6 %s\n' "$(stat -c %s z.zip)"

# tool job: the command line that runs it on q.zip (old.zip for the old qnzip)
command_of() {
  case $1-$2 in
    qnzip-extract) echo "$qnzip extract -q -d out q.zip" ;;
    qnzip-test) echo "$qnzip test -q q.zip" ;;
    old-extract) echo "$old extract -q -d out old.zip" ;;
    old-test) echo "$old test -q old.zip" ;;
    unzip-extract) echo "unzip -q -d out q.zip" ;;
    unzip-test) echo "unzip -tq q.zip" ;;
    7z-extract) echo "7z x -y -oout q.zip" ;;
    7z-test) echo "7z t q.zip" ;;
    bsdtar-extract) echo "bsdtar -xf q.zip -C out" ;;
    bsdtar-test) echo "bsdtar -xOf q.zip" ;;
  esac
}
tools="qnzip unzip 7z bsdtar"
[ -n "$old" ] && tools="qnzip old unzip 7z bsdtar"
median() { sort -n | sed -n 3p; }
for pin in "$cores" "$two"; do
  echo "== cores $pin: tool job median-wall median-cpu (5 rounds)"
  for job in extract test; do
    for round in 1 2 3 4 5; do
      for tool in $tools; do
        rm -rf out; mkdir out
        # shellcheck disable=SC2046
        /usr/bin/time -f "%e %U %S" -o t taskset -c "$pin" $(command_of "$tool" "$job") \
          >/dev/null 2>&1 || echo "  ($tool $job failed)" >&2
        read -r wall user sys < t
        echo "$wall $(echo "$user + $sys" | bc)" >> "times.$tool.$job"
      done
    done
    for tool in $tools; do
      printf '%-7s %-8s %6s %6s\n' "$tool" "$job" "$(cut -d' ' -f1 "times.$tool.$job" | median)" \
        "$(cut -d' ' -f2 "times.$tool.$job" | median)"
    done
    rm -f times.*
  done
done
