#!/bin/sh
# Extract and test on workers against one thread and unzip, on two corpora:
# 20,000 small text files (40 directories of 500, 30 B to 2 KB) and four
# 20 MB files, extracted into an empty directory and, with -o, into one
# where every file exists already. Prints the median wall and CPU seconds
# of five runs of each.
#
#   sh bench/qnzip_extract_bench.sh [path/to/qnzip] [threads, default nproc]
#   taskset -c 0,1 sh bench/qnzip_extract_bench.sh build/release/tools/qnzip/qnzip 2
set -eu
cd "$(dirname "$0")/.."
qnzip=$(realpath "${1:-build/release/tools/qnzip/qnzip}")
threads=${2:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
python3 - "$work" <<'PY'
import os, random, sys
work = sys.argv[1]
random.seed(17)
words = ['alpha', 'beta', 'gamma', 'delta', 'quarnel', 'entry', 'archive', 'block', 'line']
def text(size):
    out, length = [], 0
    while length < size:
        out.append(random.choice(words) if random.random() < 0.8 else str(random.randint(0, 99999)))
        length += len(out[-1]) + 1
    return ' '.join(out)[:size] + '\n'
for d in range(40):
    p = os.path.join(work, 'small', 'small', 'd%02d' % d)
    os.makedirs(p)
    for f in range(500):
        open(os.path.join(p, 'f%03d.txt' % f), 'w').write(text(random.randint(30, 2048)))
p = os.path.join(work, 'large', 'large')
os.makedirs(p)
chunks = [text(65535) for _ in range(64)]  # 64 KB pieces: beyond deflate's window
for i in range(4):
    with open(os.path.join(p, 'l%d.txt' % i), 'w') as out:
        out.write(''.join(random.choice(chunks) for _ in range(20 * 16)))
PY
# command...: "wall/cpu", the median wall and the median CPU seconds (user +
# system) of five runs, each in a fresh directory: empty, or with
# PREFILL set, a copy of that tree (every file there already, as a rerun
# with -o meets them; the copy is not timed).
median() {
  for run in 1 2 3 4 5; do
    rm -rf "$work/out"
    if [ -n "${PREFILL:-}" ]; then cp -a "$PREFILL" "$work/out"; else mkdir "$work/out"; fi
    (cd "$work/out" && /usr/bin/time -f "%e %U %S" -o "$work/t" "$@" >/dev/null 2>&1) ||
      echo "  (failed: $*)" >&2
    cat "$work/t"
  done | awk '{ print $1, $2 + $3 }' > "$work/runs"
  wall=$(cut -d' ' -f1 "$work/runs" | sort -n | sed -n 3p)
  cpu=$(cut -d' ' -f2 "$work/runs" | sort -n | sed -n 3p)
  echo "$wall/$cpu"
}
printf 'wall/CPU seconds, median of 5\n'
printf '%-6s %-10s %12s %12s %12s\n' corpus job "1 thread" "$threads thr" unzip
for part in small large; do
  zip="$work/$part.zip"
  (cd "$work/$part" && "$qnzip" create -rq "$zip" "$part")
  x1=$(median "$qnzip" extract -q --threads 1 "$zip")
  xn=$(median "$qnzip" extract -q --threads "$threads" "$zip")
  xu=$(median unzip -q "$zip")
  # Every file exists already: replaced (-o).
  rm -rf "$work/full"; mkdir "$work/full"
  (cd "$work/full" && "$qnzip" extract -q "$zip")
  o1=$(PREFILL="$work/full" median "$qnzip" extract -q -o --threads 1 "$zip")
  on=$(PREFILL="$work/full" median "$qnzip" extract -q -o --threads "$threads" "$zip")
  ou=$(PREFILL="$work/full" median unzip -qo "$zip")
  t1=$(median "$qnzip" test -q --threads 1 "$zip")
  tn=$(median "$qnzip" test -q --threads "$threads" "$zip")
  tu=$(median unzip -tq "$zip")
  printf '%-6s %-10s %12s %12s %12s\n' "$part" extract "$x1" "$xn" "$xu" \
    "$part" "extract -o" "$o1" "$on" "$ou" "$part" test "$t1" "$tn" "$tu"
done
