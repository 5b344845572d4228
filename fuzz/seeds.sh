#!/bin/sh
# Makes seed archives for the fuzz target with the peer tools the tests use:
# Info-ZIP zip (stored, levels 1 and 9, a data descriptor, an encrypted and a
# bzip2 entry, comments), Python's zipfile (stored, deflated, entry comments,
# data descriptors, hostile names) and 7z, plus archives written by the
# library's own tests' shapes. Every seed stays below 64 KB.
#   sh fuzz/seeds.sh [seed directory, default build/fuzz/seeds]
set -eu
cd "$(dirname "$0")/.."
seeds=$(realpath -m "${1:-build/fuzz/seeds}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$seeds" "$work/src/tree/sub"
cd "$work/src"
printf '' > empty.txt
printf 'x' > one.bin
head -c 4097 /dev/urandom > b4097.bin
python3 -c "print('text line ' * 900)" > text.txt
printf 'deep' > tree/sub/deep.txt
chmod 444 text.txt
for level in 0 1 6 9; do
  echo "comment $level" | zip -q -r -z -$level "$seeds/zip-$level.zip" .
done
zip -q -r - . | cat > "$seeds/zip-descriptors.zip"
zip -q -P secret "$seeds/zip-encrypted.zip" one.bin text.txt
zip -q -Z bzip2 "$seeds/zip-bzip2.zip" text.txt empty.txt
command -v 7z >/dev/null && 7z a -tzip -mx=5 "$seeds/7z-5.zip" . >/dev/null
python3 - "$seeds" <<'PY'
import io, sys, zipfile
seeds = sys.argv[1]
files = {'a.txt': b'alpha' * 50, 'dir/': b'', 'dir/b.bin': bytes(range(256)) * 8, 'empty': b''}
for method, label in ((zipfile.ZIP_STORED, 'stored'), (zipfile.ZIP_DEFLATED, 'deflated')):
    with zipfile.ZipFile(f'{seeds}/py-{label}.zip', 'w', method) as z:
        for name, data in files.items():
            info = zipfile.ZipInfo(name)
            info.comment = b'entry comment'
            z.writestr(info, data, compress_type=method)
        z.comment = b'archive comment'
class Unseekable(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
with open(f'{seeds}/py-descriptors.zip', 'wb') as f:
    with zipfile.ZipFile(Unseekable(f), 'w', zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)
with zipfile.ZipFile(f'{seeds}/py-hostile.zip', 'w') as z:
    for name in ['../../x', '/etc/x', 'C:\\x', '..\\x', '', '.', 'a/../../b']:
        info = zipfile.ZipInfo(name)
        info.filename = name
        z.writestr(info, b'hostile')
PY
echo "seeds in $seeds: $(ls "$seeds" | wc -l) archives"
