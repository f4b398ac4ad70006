#!/usr/bin/env python3
"""Whole-file timings on two processors, split by how far apart they are.

On a virtual machine the host may place two processors on one die or on
two, and move them; the writer thread pays a cache line's round trip for
every line it takes from the converting thread. Each round picks a pair
of PAIRS at random, measures its round trip (bench/round_trip, before and
after), and times in turn, with a sync before each: b64 -d and -e on the
pair, on its first processor alone, each to /dev/null (reading and
converting alone), and dd writing as many bytes from zeros in 128 KiB
pieces on the pair's second processor (the writes alone). It prints, for
the rounds whose round trips both stayed under NEAR_NS and for the rest,
the medians (and ranges) of two threads over the bound (the slower half)
and of one thread over two.

  bench/pairs.py DIR ROUNDS [B64]     DIR holds data.bin and text.b64
  PAIRS=9,10:9,12:10,11 NEAR_NS=200 ROUND_TRIP=build/bench/bench/round_trip
"""
import glob
import os
import random
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
d, rounds = sys.argv[1], int(sys.argv[2])
b64 = sys.argv[3] if len(sys.argv) > 3 else os.path.join(here, '..', 'build', 'release', 'b64')
round_trip = os.environ.get('ROUND_TRIP', os.path.join(here, '..', 'build', 'bench', 'bench', 'round_trip'))
pairs = [tuple(p.split(',')) for p in os.environ.get('PAIRS', '9,10:9,11:9,12:10,11:10,12:11,12').split(':')]
near_ns = float(os.environ.get('NEAR_NS', '200'))
sizes = {'d': os.path.getsize(os.path.join(d, 'data.bin')), 'e': os.path.getsize(os.path.join(d, 'text.b64'))}
inputs = {'d': 'text.b64', 'e': 'data.bin'}


def timed(cmd):
    for f in glob.glob(os.path.join(d, 'o.*')):
        os.unlink(f)
    subprocess.run(['sync', '-f', d], check=True)
    start = time.perf_counter()
    subprocess.run(cmd, shell=True, check=True)
    return time.perf_counter() - start


def trip(a, b):
    return float(subprocess.run([round_trip, a, b], capture_output=True, text=True, check=True).stdout)


rows = []
for _ in range(rounds):
    a, b = random.choice(pairs)
    before = trip(a, b)
    t = {}
    for k in 'de':
        src = os.path.join(d, inputs[k])
        t[k + '2'] = timed(f'taskset -c {a},{b} {b64} -{k} {src} {d}/o.1')
        t[k + '1'] = timed(f'taskset -c {a} {b64} -{k} {src} {d}/o.1')
        t[k + 'null'] = timed(f'taskset -c {a} {b64} -{k} {src} /dev/null')
        count = (sizes[k] + (128 << 10) - 1) >> 17  # the output's size in 128 KiB pieces
        t[k + 'dd'] = timed(f'taskset -c {b} dd if=/dev/zero of={d}/o.2 bs=128K count={count} status=none')
    rows.append((max(before, trip(a, b)), t))


def med(xs):
    return f'{statistics.median(xs):.2f} ({min(xs):.2f}-{max(xs):.2f})'


for name, near in ((f'round trip under {near_ns:.0f} ns', True), (f'round trip {near_ns:.0f} ns or more', False)):
    rs = [t for rt, t in rows if (rt < near_ns) == near]
    print(f'{name}: {len(rs)} rounds')
    for k in ('d', 'e') if rs else ():
        bound = [t[k + '2'] / max(t[k + 'null'], t[k + 'dd']) for t in rs]
        one = [t[k + '1'] / t[k + '2'] for t in rs]
        print(f'  -{k}: two threads / bound {med(bound)}; one thread / two {med(one)}')
