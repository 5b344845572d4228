#!/bin/sh
# The five corpus parts (text, binaries, random, 20,000 small files, one
# large file), each archived and extracted by qnzip, zip -6/unzip,
# 7z -tzip -mmt and bsdtar, once on every core and once on two: wall and CPU
# seconds and the archive's size. Called by qnzip_bench.sh, or alone:
#
#   sh bench/qnzip_parts_bench.sh [path/to/qnzip] [large file MB, default 300]
set -eu
cd "$(dirname "$0")/.."
qnzip=$(realpath "${1:-build/release/tools/qnzip/qnzip}")
large=${2:-300}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
python3 - "$work" "$large" <<'PY'
import os, random, shutil, sys
work, large = sys.argv[1], int(sys.argv[2])
random.seed(11)
def tree(name): p = os.path.join(work, name, name); os.makedirs(p); return p
t = tree('text')
for root, _, files in os.walk('/usr/include'):
    for f in files:
        src = os.path.join(root, f)
        if os.path.isfile(src) and not os.path.islink(src):
            shutil.copy(src, os.path.join(t, '%d_%s' % (len(os.listdir(t)), f)))
b = tree('binaries')
for d in ('/usr/bin', '/usr/lib/x86_64-linux-gnu'):
    for f in sorted(os.listdir(d))[:400]:
        src = os.path.join(d, f)
        if os.path.isfile(src) and not os.path.islink(src): shutil.copy(src, b)
r = tree('random')
for i in range(64): open(os.path.join(r, 'r%d' % i), 'wb').write(os.urandom(1 << 20))
s = tree('small')
for i in range(20000):
    open(os.path.join(s, 'f%05d.txt' % i), 'w').write(('line %d of %d\n' % (i, random.randint(0, 9999))) * random.randint(1, 60))
l = tree('large')
with open(os.path.join(l, 'large.bin'), 'wb') as out:
    words = [os.urandom(8).hex() for _ in range(4096)]
    for _ in range(large * 16):
        out.write((' '.join(random.choice(words) for _ in range(3600))).encode()[:65536])
PY
measure() {  # label, command...: wall and CPU seconds
  label=$1; shift
  /usr/bin/time -f "%e %U %S" -o "$work/t" "$@" >/dev/null 2>&1 || echo "  ($label failed)"
  read -r wall user sys < "$work/t"
  printf '%s %s %.2f\n' "$label" "$wall" "$(echo "$user + $sys" | bc)"
}
for cores in all two; do
  pin=""; [ "$cores" = two ] && pin="taskset -c 0,1"
  echo "== $cores cores: part tool create-wall create-cpu size extract-wall extract-cpu"
  for part in text binaries random small large; do
    cd "$work/$part"
    for tool in qnzip zip 7z bsdtar; do
      rm -rf a.zip out; mkdir out
      case $tool in
        qnzip) c="$pin $qnzip create -rq a.zip $part"; x="$pin $qnzip extract -q -d out a.zip";;
        zip) c="$pin zip -q -r -6 a.zip $part"; x="$pin unzip -q -d out a.zip";;
        7z) c="$pin 7z a -tzip -mmt a.zip $part"; x="$pin 7z x -oout a.zip";;
        bsdtar) c="$pin bsdtar --format zip -cf a.zip $part"; x="$pin bsdtar -xf a.zip -C out";;
      esac
      cm=$(measure c $c); xm=$(measure x $x)
      echo "$part $tool $(echo "$cm" | cut -d' ' -f2-3) $(stat -c %s a.zip) $(echo "$xm" | cut -d' ' -f2-3)"
    done
  done
done
