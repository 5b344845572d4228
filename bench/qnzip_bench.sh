#!/bin/sh
# Times qnzip against zip and unzip: create (-r -6), extract, list and the
# delete of one entry, on a copy of /usr/include and on a tree of 20,000
# small files, and the cost per entry of create and extract on trees of
# 1,000 to 20,000 small files. Prints
# the median of several runs of each and the ratio qnzip / peer.
#
#   sh bench/qnzip_bench.sh [path/to/qnzip] [runs] [large file MB]
#
# Then the five corpus parts against zip, 7z and bsdtar (qnzip_parts_bench.py).
set -eu
cd "$(dirname "$0")/.."
qnzip=$(realpath "${1:-build/release/tools/qnzip/qnzip}")
runs=${2:-5}
for tool in zip unzip python3 "$qnzip"; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# Both tools get the same input: symbolic links (which zip follows and
# qnzip leaves alone) are left out of the copy of /usr/include, and so are
# hidden files, which qnzip adds only when named, and empty directories.
python3 - "$work" <<'PY'
import os, random, shutil, sys
work = sys.argv[1]
def copy_plain(source, target):
    for root, dirs, files in os.walk(source):
        dirs[:] = [d for d in dirs if not d.startswith('.') and not os.path.islink(os.path.join(root, d))]
        out = os.path.join(target, os.path.relpath(root, source))
        os.makedirs(out, exist_ok=True)
        for name in files:
            path = os.path.join(root, name)
            if not name.startswith('.') and os.path.isfile(path) and not os.path.islink(path):
                shutil.copy2(path, os.path.join(out, name))
copy_plain('/usr/include', os.path.join(work, 'include', 'include'))
# Neither keeps what qnzip does not store: directories left empty.
for root, dirs, files in os.walk(os.path.join(work, 'include'), topdown=False):
    if not os.listdir(root):
        os.rmdir(root)
random.seed(7)
for count in (1000, 5000, 20000):
    for i in range(count):
        d = os.path.join(work, 'small%d' % count, 'tree', 'd%03d' % (i // 100))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, 'f%05d.txt' % i), 'w') as f:
            f.write(('line %d of file %d\n' % (random.randint(0, 999), i)) * random.randint(1, 40))
PY

# Median wall time in seconds of `runs` runs of a command, run in the
# directory given first; `prepare` runs before each (not timed).
median() {
  python3 - "$runs" "$@" <<'PY'
import os, statistics, subprocess, sys, time
runs = int(sys.argv[1]); directory, prepare = sys.argv[2], sys.argv[3]
command = sys.argv[4:]
times = []
for _ in range(runs):
    if prepare:
        subprocess.run(prepare, shell=True, check=True, cwd=directory)
    start = time.perf_counter()
    subprocess.run(command, cwd=directory, check=True, stdout=subprocess.DEVNULL)
    times.append(time.perf_counter() - start)
print('%.4f' % statistics.median(times))
PY
}

ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }

row() {  # label, qnzip seconds, peer seconds, target
  printf '%-34s %9s s %9s s %6sx  (target <= %s)\n' "$1" "$2" "$3" "$(ratio "$2" "$3")" "$4"
}

# One tree: create, extract and list with both tools.
measure_tree() {
  label=$1 dir=$2 tree=$3
  mkdir -p "$dir/outq" "$dir/outz"
  cq=$(median "$dir" "rm -f q.zip" "$qnzip" create -r -6 -q q.zip "$tree")
  cz=$(median "$dir" "rm -f z.zip" zip -r -6 -q z.zip "$tree")
  xq=$(median "$dir/outq" "rm -rf ./$tree" "$qnzip" extract -q ../q.zip)
  xz=$(median "$dir/outz" "rm -rf ./$tree" unzip -q -o ../z.zip)
  lq=$(median "$dir" "" "$qnzip" list q.zip)
  lz=$(median "$dir" "" unzip -l z.zip)
  # Both delete the same entry near the start from fresh copies of zip's archive.
  entry=$(unzip -Z1 "$dir/z.zip" | sed -n 3p)
  dq=$(median "$dir" "cp z.zip d.zip" "$qnzip" delete d.zip "$entry")
  dz=$(median "$dir" "cp z.zip d.zip" zip -d -q d.zip "$entry")
  rm -f "$dir/d.zip"
  diff -r "$dir/$tree" "$dir/outq/$tree" >/dev/null || { echo "extracted tree differs" >&2; exit 1; }
  entries=$(find "$dir/$tree" -type f | wc -l)
  echo "== $label: $entries files, $(du -sh "$dir/$tree" | cut -f1)"
  printf '%-34s %11s %11s %7s\n' "" "qnzip" "peer" "ratio"
  row "create -r -6 vs zip -r -6 -q" "$cq" "$cz" 0.95
  row "extract vs unzip -q -o" "$xq" "$xz" 0.85
  row "list vs unzip -l" "$lq" "$lz" 0.5
  row "delete one vs zip -d" "$dq" "$dz" 0.8
  printf '%-34s %9s B   %9s B\n' "archive size" "$(stat -c %s "$dir/q.zip")" "$(stat -c %s "$dir/z.zip")"
}

echo "qnzip: $qnzip; median of $runs runs"
measure_tree "/usr/include" "$work/include" include
measure_tree "small files" "$work/small20000" tree

echo "== cost per entry on trees of small files (microseconds per file)"
printf '%8s %14s %14s %14s %14s\n' files "qnzip create" "zip" "qnzip extract" "unzip"
for count in 1000 5000 20000; do
  dir=$work/small$count
  mkdir -p "$dir/outq" "$dir/outz"
  cq=$(median "$dir" "rm -f q.zip" "$qnzip" create -r -6 -q q.zip tree)
  cz=$(median "$dir" "rm -f z.zip" zip -r -6 -q z.zip tree)
  xq=$(median "$dir/outq" "rm -rf ./tree" "$qnzip" extract -q ../q.zip)
  xz=$(median "$dir/outz" "rm -rf ./tree" unzip -q -o ../z.zip)
  per() { python3 -c "import sys; print('%.1f' % (float(sys.argv[1]) * 1e6 / int(sys.argv[2])))" "$1" "$count"; }
  printf '%8d %14s %14s %14s %14s\n' "$count" "$(per "$cq")" "$(per "$cz")" "$(per "$xq")" \
    "$(per "$xz")"
done
python3 "$(dirname "$0")/qnzip_parts_bench.py" --qnzip "$qnzip" --runs "$runs" --large-mb "${3:-300}"
