#!/usr/bin/env python3
"""The five corpus parts (text, binaries, random, 20,000 small files, one
large file), each archived, extracted and tested by qnzip, zip -6/unzip,
7z -tzip -mmt and bsdtar, once on every core and once on two (taskset -c 0,1, or --two),
plus the delete of one entry from the text part's archive (qnzip delete
against zip -d). Runs alternate between the tools; every figure is the
median of the runs: wall and CPU seconds, peak memory (MB) and the archive's
size, and each tool's wall time against the fastest peer's. Last, qnzip's
peak memory as its worker count grows.

  python3 bench/qnzip_parts_bench.py [--qnzip PATH] [--runs 5] [--large-mb 300]
                                     [--parts text,small] [--cores all,two] [--two 0,1]
"""
import argparse
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TOOLS = ('qnzip', 'zip', '7z', 'bsdtar')
PARTS = ('text', 'binaries', 'random', 'small', 'large')


def make_corpus(work, parts, large_mb):
    random.seed(11)

    def tree(name):
        path = os.path.join(work, name, name)
        os.makedirs(path)
        return path

    if 'text' in parts:
        t = tree('text')
        count = 0
        for root, _, files in os.walk('/usr/include'):
            for f in files:
                src = os.path.join(root, f)
                if os.path.isfile(src) and not os.path.islink(src):
                    shutil.copy(src, os.path.join(t, '%d_%s' % (count, f)))
                    count += 1
    if 'binaries' in parts:
        b = tree('binaries')
        for d in ('/usr/bin', '/usr/lib/x86_64-linux-gnu'):
            for f in sorted(os.listdir(d))[:400]:
                src = os.path.join(d, f)
                if os.path.isfile(src) and not os.path.islink(src):
                    shutil.copy(src, b)
    if 'random' in parts:
        r = tree('random')
        for i in range(64):
            with open(os.path.join(r, 'r%d' % i), 'wb') as out:
                out.write(os.urandom(1 << 20))
    if 'small' in parts:
        s = tree('small')
        for i in range(20000):
            with open(os.path.join(s, 'f%05d.txt' % i), 'w') as out:
                out.write(('line %d of %d\n' % (i, random.randint(0, 9999))) * random.randint(1, 60))
    if 'large' in parts:
        path = os.path.join(tree('large'), 'large.bin')
        words = [os.urandom(8).hex() for _ in range(4096)]
        with open(path, 'wb') as out:
            for _ in range(large_mb * 16):
                out.write((' '.join(random.choice(words) for _ in range(3600))).encode()[:65536])


def commands(tool, qnzip, part):
    """create, extract (into out/), test; all run in the part's directory."""
    return {
        'qnzip': ([qnzip, 'create', '-rq', 'a.zip', part], [qnzip, 'extract', '-q', '-d', 'out', 'a.zip'],
                  [qnzip, 'test', 'a.zip']),
        'zip': (['zip', '-q', '-r', '-6', 'a.zip', part], ['unzip', '-q', '-d', 'out', 'a.zip'],
                ['unzip', '-tq', 'a.zip']),
        '7z': (['7z', 'a', '-tzip', '-mmt', 'a.zip', part], ['7z', 'x', '-oout', 'a.zip'], ['7z', 't', 'a.zip']),
        'bsdtar': (['bsdtar', '--format', 'zip', '-cf', 'a.zip', part], ['bsdtar', '-xf', 'a.zip', '-C', 'out'],
                   ['bsdtar', '-xOf', 'a.zip']),
    }[tool]


def measure(command, cwd, pin):
    """Wall and CPU seconds and peak memory in MB of one run (the times to
    the microsecond, which a delete of tens of milliseconds needs)."""
    figures = os.path.join(cwd, '..', 'time.txt')
    full = pin + ['/usr/bin/time', '-f', '%M', '-o', figures] + command
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    done = subprocess.run(full, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        print('  (failed: %s)' % ' '.join(command), file=sys.stderr)
    with open(figures) as f:
        peak = f.read().split()[-1]
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, int(peak) / 1024.0


def run_part(work, part, qnzip, runs, pin):
    """{tool: {step: [(wall, cpu, peak)...]}, 'size': bytes}, runs alternating."""
    results = {tool: {'create': [], 'extract': [], 'test': [], 'delete': []} for tool in TOOLS}
    sizes = {}
    cwd = os.path.join(work, part)
    victim = sorted(os.listdir(os.path.join(cwd, part)))[len(os.listdir(os.path.join(cwd, part))) // 10]
    for _ in range(runs):
        for tool in TOOLS:
            create, extract, test = commands(tool, qnzip, part)
            for leftover in ('a.zip', 'd.zip'):
                if os.path.exists(os.path.join(cwd, leftover)):
                    os.remove(os.path.join(cwd, leftover))
            shutil.rmtree(os.path.join(cwd, 'out'), ignore_errors=True)
            os.mkdir(os.path.join(cwd, 'out'))
            results[tool]['create'].append(measure(create, cwd, pin))
            sizes[tool] = os.path.getsize(os.path.join(cwd, 'a.zip'))
            results[tool]['extract'].append(measure(extract, cwd, pin))
            results[tool]['test'].append(measure(test, cwd, pin))
            if part == 'text' and tool in ('qnzip', 'zip'):
                shutil.copy(os.path.join(cwd, 'a.zip'), os.path.join(cwd, 'd.zip'))
                delete = ([qnzip, 'delete', 'd.zip', part + '/' + victim] if tool == 'qnzip' else
                          ['zip', '-q', '-d', 'd.zip', part + '/' + victim])
                results[tool]['delete'].append(measure(delete, cwd, pin))
    return results, sizes


def median_of(samples):
    return tuple(statistics.median(s[i] for s in samples) for i in range(3))


def report(part, results, sizes):
    print('-- %s' % part)
    print('%-7s %-8s %8s %8s %8s %12s %10s' % ('step', 'tool', 'wall s', 'cpu s', 'peak MB', 'size B',
                                              '/fastest'))
    for step in ('create', 'extract', 'test', 'delete'):
        medians = {tool: median_of(results[tool][step]) for tool in TOOLS if results[tool][step]}
        peers = [medians[tool][0] for tool in medians if tool != 'qnzip']
        fastest = min(peers) if peers else 0
        for tool, (wall, cpu, peak) in medians.items():
            ratio = '%.2f' % (wall / fastest) if fastest > 0 and tool == 'qnzip' else ''
            size = str(sizes[tool]) if step == 'create' else ''
            print('%-7s %-8s %8.3f %8.3f %8.1f %12s %10s' % (step, tool, wall, cpu, peak, size, ratio))


def memory_by_workers(work, parts, qnzip):
    """qnzip's peak memory as the worker count grows: bounded, not growing with the data."""
    print('== qnzip peak memory (MB) by worker count: create / extract')
    counts = sorted({1, 2, 4, 8, len(os.sched_getaffinity(0))})
    print('%-9s %s' % ('part', ' '.join('%13s' % ('%d threads' % n) for n in counts)))
    for part in parts:
        cwd = os.path.join(work, part)
        cells = []
        for n in counts:
            create, extract, _ = commands('qnzip', qnzip, part)
            threads = ['--threads', str(n)]
            if os.path.exists(os.path.join(cwd, 'a.zip')):
                os.remove(os.path.join(cwd, 'a.zip'))
            shutil.rmtree(os.path.join(cwd, 'out'), ignore_errors=True)
            os.mkdir(os.path.join(cwd, 'out'))
            made = measure(create[:2] + threads + create[2:], cwd, [])[2]
            taken = measure(extract[:2] + threads + extract[2:], cwd, [])[2]
            cells.append('%6.1f/%6.1f' % (made, taken))
        print('%-9s %s' % (part, ' '.join('%13s' % c for c in cells)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--qnzip', default='build/release/tools/qnzip/qnzip')
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--large-mb', type=int, default=300)
    parser.add_argument('--parts', default=','.join(PARTS))
    parser.add_argument('--cores', default='all,two')
    parser.add_argument('--two', default='0,1', help='the two processors of the two-core runs')
    options = parser.parse_args()
    qnzip = os.path.realpath(options.qnzip)
    parts = [p for p in options.parts.split(',') if p]
    for tool in ('zip', 'unzip', '7z', 'bsdtar', '/usr/bin/time', 'taskset', qnzip):
        if shutil.which(tool) is None:
            sys.exit('missing: %s' % tool)
    work = tempfile.mkdtemp()
    try:
        make_corpus(work, parts, options.large_mb)
        for cores in options.cores.split(','):
            pin = ['taskset', '-c', options.two] if cores == 'two' else []
            print('== %s cores (%d processors here), median of %d alternating runs' %
                  (cores, 2 if pin else len(os.sched_getaffinity(0)), options.runs))
            for part in parts:
                report(part, *run_part(work, part, qnzip, options.runs, pin))
                sys.stdout.flush()
        memory_by_workers(work, parts, qnzip)
    finally:
        shutil.rmtree(work)


if __name__ == '__main__':
    main()
