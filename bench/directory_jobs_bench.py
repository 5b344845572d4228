#!/usr/bin/env python3
"""The jobs whose cost is mostly the archive's directory: list and test of
the 20,000 small files (test on one thread and on every processor the
process may use), and the delete of one entry from the text part's archive,
by qnzip (and a second qnzip build given with --baseline, for before and
after) against unzip -l, unzip -tq and zip -qd. Runs alternate between the
tools; every figure is the median of the runs: wall and CPU milliseconds and
peak memory (MB), and each qnzip figure against the peer's.

  taskset -c 0-3 python3 bench/directory_jobs_bench.py [--qnzip PATH]
        [--baseline PATH] [--runs 7] [--work /tmp/directory_jobs]
"""
import argparse
import os
import shutil
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qnzip_parts_bench as parts  # noqa: E402


def prepare(work, qnzip):
    """The small and text parts and their archives, made once."""
    missing = [p for p in ('small', 'text') if not os.path.isdir(os.path.join(work, p, p))]
    if missing:
        parts.make_corpus(work, tuple(missing), 0)
    for part in ('small', 'text'):
        cwd = os.path.join(work, part)
        if not os.path.exists(os.path.join(cwd, 'a.zip')):
            parts.measure([qnzip, 'create', '-rq', 'a.zip', part], cwd, [])


def victim_of(work):
    names = sorted(os.listdir(os.path.join(work, 'text', 'text')))
    return 'text/' + names[len(names) // 10]


def jobs(tools, work):
    """(job, tool, command, directory, needs a fresh d.zip) in running order."""
    small = os.path.join(work, 'small')
    text = os.path.join(work, 'text')
    victim = victim_of(work)
    listed = []
    for label, qnzip in tools:
        listed += [('list', label, [qnzip, 'list', 'a.zip'], small, False),
                   ('test --threads 1', label, [qnzip, 'test', '--threads', '1', 'a.zip'], small, False),
                   ('test', label, [qnzip, 'test', 'a.zip'], small, False),
                   ('delete', label, [qnzip, 'delete', 'd.zip', victim], text, True)]
    listed += [('list', 'unzip', ['unzip', '-l', 'a.zip'], small, False),
               ('test --threads 1', 'unzip', ['unzip', '-tq', 'a.zip'], small, False),
               ('test', 'unzip', ['unzip', '-tq', 'a.zip'], small, False),
               ('delete', 'zip', ['zip', '-qd', 'd.zip', victim], text, True)]
    return listed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--qnzip', default='build/release/tools/qnzip/qnzip')
    parser.add_argument('--baseline', help='a second qnzip, measured beside the first')
    parser.add_argument('--runs', type=int, default=7)
    parser.add_argument('--work', default='/tmp/directory_jobs')
    args = parser.parse_args()
    tools = [('qnzip', os.path.abspath(args.qnzip))]
    if args.baseline:
        tools.insert(0, ('baseline', os.path.abspath(args.baseline)))
    prepare(args.work, tools[-1][1])
    results = {}
    for _ in range(args.runs):
        for job, tool, command, cwd, fresh in jobs(tools, args.work):
            if fresh:
                shutil.copy(os.path.join(cwd, 'a.zip'), os.path.join(cwd, 'd.zip'))
            results.setdefault((job, tool), []).append(parts.measure(command, cwd, []))
    print('%-18s %-9s %9s %9s %8s %9s' % ('job', 'tool', 'wall ms', 'cpu ms', 'peak MB', 'vs peer'))
    for job in ('list', 'test --threads 1', 'test', 'delete'):
        peer = 'zip' if job == 'delete' else 'unzip'
        medians = {tool: parts.median_of(samples)
                   for (j, tool), samples in results.items() if j == job}
        for tool in [label for label, _ in tools] + [peer]:
            wall, cpu, peak = medians[tool]
            ratio = wall / medians[peer][0]
            print('%-18s %-9s %9.1f %9.1f %8.1f %9.2f' %
                  (job, tool, wall * 1000, cpu * 1000, peak, ratio))
    print('median of %d alternating runs' % args.runs)


if __name__ == '__main__':
    main()
