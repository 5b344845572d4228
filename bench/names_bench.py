#!/usr/bin/env python3
"""Named files and tiny files: qnzip beside zip and unzip, and system calls.

Prints, side by side in one run (median of several runs each):
  - `create -0` with k literal names (k = 250 ... 2,000) taken from one
    directory of 10,284 files, beside `zip -0` with the same names, and the
    cost per name, which stays flat when the cost is linear in the names;
  - create and extract of 10,000 tiny files (16 to 256 bytes) beside zip and
    unzip, against the ratios the tools are held to;
  - the system calls per entry that `strace -c` counts for both jobs (when
    strace is installed).
With a second qnzip (an older build) every qnzip figure gets a column of its
own, so that one run shows before and after.

  python3 bench/names_bench.py [--runs N] [--before OLD_QNZIP] [--tiny-only] [QNZIP]
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

DIRECTORY_FILES = 10284
NAME_COUNTS = (250, 500, 1000, 2000)
TINY_FILES = 10000
# The ratios to the peers (qnzip / peer) that qnzip is held to.
CREATE_LIMIT = 0.95
EXTRACT_LIMIT = 0.85


def median_time(command, directory, runs, prepare=None):
    times = []
    for _ in range(runs):
        if prepare:
            prepare()
        start = time.perf_counter()
        subprocess.run(command, cwd=directory, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def remover(path):
    def remove():
        if os.path.isdir(path):
            shutil.rmtree(path)
        elif os.path.exists(path):
            os.remove(path)
    return remove


def make_files(directory, count, sizes, seed):
    rng = random.Random(seed)
    os.makedirs(directory)
    for i in range(count):
        with open(os.path.join(directory, 'f%05d.txt' % i), 'wb') as out:
            out.write(bytes(rng.randrange(32, 127) for _ in range(rng.randint(*sizes))))


def syscalls(command, directory):
    """System calls by name, counted by strace -c over the whole command."""
    handle, report = tempfile.mkstemp(suffix='.strace')
    os.close(handle)
    subprocess.run(['strace', '-f', '-c', '-o', report] + command, cwd=directory, check=True,
                   stdout=subprocess.DEVNULL)
    counts = {}
    with open(report) as lines:
        for line in lines:
            fields = line.split()
            # usecs/call and errors are optional columns: calls come before the name.
            # % time, seconds, usecs/call, calls, [errors], name
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != 'total':
                counts[fields[-1]] = int(fields[3])
    os.remove(report)
    return counts


def per_entry(job, count, cleanup):
    """Calls per entry: the job of `count` entries less the job of one.
    `job(n)` gives the command and the directory it runs in."""
    cleanup()
    many = syscalls(*job(count))
    cleanup()
    one = syscalls(*job(1))
    cleanup()
    names = set(many) | set(one)
    return {name: (many.get(name, 0) - one.get(name, 0)) / (count - 1) for name in names}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('qnzip', nargs='?', default='build/release/tools/qnzip/qnzip')
    parser.add_argument('--before', help='an older qnzip to show beside it')
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--tiny-only', action='store_true',
                        help='only the tiny files and their system calls')
    options = parser.parse_args()
    tools = [('qnzip', os.path.realpath(options.qnzip))]
    if options.before:
        tools.insert(0, ('before', os.path.realpath(options.before)))
    for program in ['zip', 'unzip'] + [path for _, path in tools]:
        if not shutil.which(program):
            sys.exit('missing: %s' % program)
    have_strace = shutil.which('strace') is not None
    work = tempfile.mkdtemp()
    try:
        run(options, tools, work, have_strace)
    finally:
        shutil.rmtree(work)


def run(options, tools, work, have_strace):
    runs = options.runs
    make_files(os.path.join(work, 'dir'), DIRECTORY_FILES, (64, 512), 7)
    make_files(os.path.join(work, 'tiny', 'tree'), TINY_FILES, (16, 256), 11)
    all_names = sorted(os.listdir(os.path.join(work, 'dir')))
    sample = random.Random(3).sample(all_names, max(NAME_COUNTS))
    archive = os.path.join(work, 'a.zip')
    gone = remover(archive)
    labels = [label for label, _ in tools]
    print('median of %d runs; %s' % (runs, ', '.join('%s = %s' % t for t in tools)))

    if not options.tiny_only:
        names_table(tools, labels, sample, work, archive, gone, runs)
    tiny_table(tools, labels, work, runs)
    if not have_strace:
        print('\n(strace not installed: no system call counts)')
        return
    syscall_tables(tools, labels, sample, work, archive, gone, options.tiny_only)


def names_table(tools, labels, sample, work, archive, gone, runs):
    print('\n== create -0 with k literal names from a directory of %d files' % DIRECTORY_FILES)
    print('%6s' % 'k' + ''.join('%12s' % (l + ' s') for l in labels) + '%10s' % 'zip s' +
          ''.join('%14s' % (l + '/zip') for l in labels) +
          ''.join('%16s' % (l + ' ms/name') for l in labels))
    for k in NAME_COUNTS:
        names = ['dir/' + n for n in sample[:k]]
        ours = [median_time([path, 'create', '-0', '-q', archive] + names, work, runs, gone)
                for _, path in tools]
        peer = median_time(['zip', '-0', '-q', archive] + names, work, runs, gone)
        print('%6d' % k + ''.join('%12.4f' % t for t in ours) + '%10.4f' % peer +
              ''.join('%14.2f' % (t / peer) for t in ours) +
              ''.join('%16.3f' % (t * 1000 / k) for t in ours))
    print('target: qnzip / zip <= 1.2 at k = 2000, ms/name about constant')


def tiny_table(tools, labels, work, runs):
    tiny = os.path.join(work, 'tiny')
    out = os.path.join(tiny, 'out')
    os.makedirs(out)
    tiny_archive = os.path.join(tiny, 't.zip')
    print('\n== %d tiny files (16 to 256 bytes)' % TINY_FILES)
    print('%-24s' % '' + ''.join('%12s' % (l + ' s') for l in labels) + '%10s' % 'peer s' +
          ''.join('%12s' % (l + '/peer') for l in labels) +
          ''.join('%14s' % (l + '/limit') for l in labels))
    rows = [
        ('create -r -6 / zip', CREATE_LIMIT, 1.15,
         lambda q: [q, 'create', '-r', '-6', '-q', tiny_archive, 'tree'],
         ['zip', '-r', '-6', '-q', tiny_archive, 'tree'], tiny, remover(tiny_archive)),
        ('extract / unzip', EXTRACT_LIMIT, 1.1,
         lambda q: [q, 'extract', '-q', tiny_archive],
         ['unzip', '-q', '-o', tiny_archive], out, remover(os.path.join(out, 'tree'))),
    ]
    for label, limit, target, ours_command, peer_command, directory, prepare in rows:
        if label.startswith('extract'):
            subprocess.run(['zip', '-r', '-6', '-q', tiny_archive, 'tree'], cwd=tiny, check=True)
        ours = [median_time(ours_command(path), directory, runs, prepare) for _, path in tools]
        peer = median_time(peer_command, directory, runs, prepare)
        print('%-24s' % label + ''.join('%12.4f' % t for t in ours) + '%10.4f' % peer +
              ''.join('%12.2f' % (t / peer) for t in ours) +
              ''.join('%14.2f' % (t / peer / limit) for t in ours) +
              '   (limit %.2f, target ratio/limit <= %.2f)' % (limit, target))
    remover(tiny_archive)()


def syscall_tables(tools, labels, sample, work, archive, gone, tiny_only):
    tiny = os.path.join(work, 'tiny')
    # Trees of one file and of all the tiny files, and archives of both.
    make_files(os.path.join(tiny, 'one', 'tree'), 1, (16, 256), 11)
    tree_of = lambda n: tiny if n > 1 else os.path.join(tiny, 'one')
    for n in (TINY_FILES, 1):
        subprocess.run(['zip', '-r', '-0', '-q', 'x.zip', 'tree'], cwd=tree_of(n), check=True)
    extracted = lambda: [remover(os.path.join(tree_of(n), 'out', 'tree'))() for n in (TINY_FILES, 1)]
    for n in (TINY_FILES, 1):
        os.makedirs(os.path.join(tree_of(n), 'out'), exist_ok=True)
    jobs = [
        ('create -0, 2000 names',
         lambda q: lambda n: ([q, 'create', '-0', '-q', archive] +
                              ['dir/' + x for x in sample[:n]], work),
         lambda n: (['zip', '-0', '-q', archive] + ['dir/' + x for x in sample[:n]], work),
         2000, gone),
        ('create -r -0, %d tiny files' % TINY_FILES,
         lambda q: lambda n: ([q, 'create', '-r', '-0', '-q', 't.zip', 'tree'], tree_of(n)),
         lambda n: (['zip', '-r', '-0', '-q', 't.zip', 'tree'], tree_of(n)),
         TINY_FILES, lambda: [remover(os.path.join(tree_of(n), 't.zip'))() for n in (TINY_FILES, 1)]),
        ('extract, %d tiny files' % TINY_FILES,
         lambda q: lambda n: ([q, 'extract', '-q', '../x.zip'], os.path.join(tree_of(n), 'out')),
         lambda n: (['unzip', '-q', '-o', '../x.zip'], os.path.join(tree_of(n), 'out')),
         TINY_FILES, extracted),
    ]
    if tiny_only:
        jobs = jobs[1:]
    for title, ours_for, peer_for, count, cleanup in jobs:
        tables = [per_entry(ours_for(path), count, cleanup) for _, path in tools]
        tables.append(per_entry(peer_for, count, cleanup))
        columns = labels + ['peer']
        print('\n== system calls per entry: %s (strace -c)' % title)
        print('%-16s' % 'call' + ''.join('%10s' % c for c in columns))
        names = sorted(set().union(*tables), key=lambda n: -max(t.get(n, 0) for t in tables))
        for name in names:
            if max(abs(t.get(name, 0)) for t in tables) < 0.05:
                continue
            print('%-16s' % name + ''.join('%10.2f' % t.get(name, 0) for t in tables))
        print('%-16s' % 'total' + ''.join('%10.2f' % sum(t.values()) for t in tables))


if __name__ == '__main__':
    main()
