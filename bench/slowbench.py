#!/usr/bin/python3
# The bar against the device on a slow disk (bench/slowdisk).
#   slowbench.py [--wine=BENCH_DIR [--bits=32]] COPYBENCH SOURCE MOUNT LOOP RUNS OUT
# With --wine, COPYBENCH is the Windows build's copybench.exe, run under Wine
# in the prefix of tests/wine/bench (set up in BENCH_DIR), given its paths as
# Z: paths; its rows are named "windows engine" ("32-bit windows engine" with
# --bits=32, the shipped build's), and cp is not run again.
# For each of RUNS rounds, with the device idle at the start of each copy:
#   engine   copybench --log, the device's sectors written read at each report
#   cancel   the same with a cancel asked 3 s in
#   cp       cp --reflink=never + sync of the copy; its "bar" is the size of
#            the copy, which is what cp has written
# A sampler notes the device's sectors written (and for cp the copy's size)
# every 5 ms on the same clock as copybench's log. Writes OUT/slow.tsv (one
# line per copy), OUT/series-engine.tsv and OUT/series-cp.tsv (the first
# round's bar and device over time, for the plot).
import os
import subprocess
import sys
import threading
import time

CANCEL_AFTER = 3.0
MIB = 1 << 20


def sectors(loop):
    with open(f'/sys/block/{loop}/stat') as f:
        return int(f.read().split()[6])


def size_of(path):
    try:
        return os.stat(path).st_size
    except FileNotFoundError:
        return 0


class Sampler:
    """(time, bytes arrived at the device since the start, size of a file) every 5 ms."""

    def __init__(self, loop, watched=None):
        self.loop, self.watched = loop, watched
        self.base = sectors(loop)
        self.samples = []
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run)

    def _sample(self):
        arrived = (sectors(self.loop) - self.base) * 512
        self.samples.append((time.monotonic(), arrived, size_of(self.watched) if self.watched else 0))

    def _run(self):
        while not self.stopping.is_set():
            self._sample()
            time.sleep(0.005)
        self._sample()

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        self.thread.join()


def settle(mount):
    subprocess.run(['sync', '-f', mount], check=True)


def read_log(path):
    start = end = cancel = None
    result, reports = '', []
    with open(path) as f:
        for line in f:
            fields = line.split()
            if fields[0] == 'start':
                start = float(fields[1])
            elif fields[0] == 'cancel':
                cancel = float(fields[1])
            elif fields[0] == 'end':
                end, result = float(fields[1]), ' '.join(fields[2:])
            elif fields[0] == 'report':
                reports.append((float(fields[1]), int(fields[2]), int(fields[3]), fields[4], int(fields[5])))
    return start, end, cancel, result, reports


BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'wine', 'bench')


def engine(copybench, source, mount, loop, out, cancel, wine=None, name='engine'):
    destination = os.path.join(mount, 'Table1.mdb')
    if os.path.exists(destination):
        os.unlink(destination)
    settle(mount)
    log = os.path.join(out, 'engine.log')
    # Wine's Z: drive is the host's /; its steady clock is the host's
    # monotonic one, as the sampler's.
    path = (lambda p: 'Z:' + os.path.abspath(p)) if wine else (lambda p: p)
    runner = ['sh', BENCH, 'exec', wine, 'wine'] if wine else []
    args = runner + [copybench, f'--log={path(log)}', f'--stat={path(f"/sys/block/{loop}/stat")}']
    if cancel:
        args.append(f'--cancel-after={CANCEL_AFTER}')
    with Sampler(loop) as sampler:
        base = sampler.base
        subprocess.run(args + [path(source), path(destination)], stdout=subprocess.DEVNULL)
    start, end, asked, result, reports = read_log(log)
    total = os.stat(source).st_size
    row = {'command': name + (', cancel at 3 s' if cancel else ''), 'result': result, 'seconds': end - start}
    # What the bar claims is on the disk: the bytes written so far, all of
    # them once it reads back. The device's count is read in the same call.
    lead = 0
    for _, done, _, phase, sec in reports:
        claimed = done if phase == 'writing' else total
        lead = max(lead, claimed - (sec - base) * 512)
    row['lead'] = lead
    full_writing = next((t for t, done, tot, phase, _ in reports if phase == 'writing' and done == tot), None)
    last_phase = reports[-1][3] if reports else None
    full_job = next((t for t, done, tot, phase, _ in reports if phase == last_phase and done == tot), None)
    row['full_writing'] = full_writing - start if full_writing else None
    row['tail_writing'] = end - full_writing if full_writing else None
    row['tail_job'] = end - full_job if full_job else None
    row['phases'] = '+'.join(sorted({r[3] for r in reports}, reverse=True))
    row['reports'] = len(reports)
    row['cancel_to_end'] = end - asked if asked else None
    # The part of that until the engine's next report saw the flag.
    seen = next((t for t, *_ in reports if asked and t >= asked), None)
    row['cancel_seen'] = seen - asked if seen else None
    row['arrived'] = sampler.samples[-1][1]
    series = [(t - start, claimed_at(reports, t, total) / MIB, arrived / MIB) for t, arrived, _ in sampler.samples]
    return row, series


def claimed_at(reports, t, total):
    claimed = 0
    for when, done, _, phase, _ in reports:
        if when > t:
            break
        claimed = done if phase == 'writing' else total
    return claimed


def cp_sync(source, mount, loop):
    destination = os.path.join(mount, 'Table1.mdb')
    if os.path.exists(destination):
        os.unlink(destination)
    settle(mount)
    total = os.stat(source).st_size
    with Sampler(loop, destination) as sampler:
        start = time.monotonic()
        subprocess.run(['sh', '-c', f'cp --reflink=never "{source}" "{destination}" && sync "{destination}"'], check=True)
        end = time.monotonic()
    lead = max(size - arrived for _, arrived, size in sampler.samples)
    full = next((t for t, _, size in sampler.samples if size >= total), None)
    row = {'command': 'cp + sync', 'result': 'ok', 'seconds': end - start, 'lead': lead,
           'full_writing': full - start if full else None, 'tail_writing': end - full if full else None,
           'tail_job': end - full if full else None, 'phases': 'writing', 'reports': len(sampler.samples),
           'cancel_to_end': None, 'cancel_seen': None, 'arrived': sampler.samples[-1][1]}
    series = [(t - start, size / MIB, arrived / MIB) for t, arrived, size in sampler.samples]
    return row, series


def main():
    wine = None
    engine_name, prefix = 'engine', ''
    argv = sys.argv[1:]
    if argv and argv[0].startswith('--wine='):
        wine = argv.pop(0)[len('--wine='):]
        engine_name, prefix = 'windows engine', 'wine-'
    if wine and argv and argv[0] == '--bits=32':
        argv.pop(0)
        engine_name, prefix = '32-bit windows engine', 'wine32-'
    copybench, source, mount, loop, runs, out = argv[:6]
    keys = ['round', 'command', 'result', 'seconds', 'lead', 'full_writing', 'tail_writing', 'tail_job',
            'cancel_to_end', 'phases', 'reports', 'arrived', 'cancel_seen']
    # The rows' name is the engine's; the loop below names the copies.
    copies = [('engine', lambda: engine(copybench, source, mount, loop, out, False, wine, engine_name)),
              ('cancel', lambda: engine(copybench, source, mount, loop, out, True, wine, engine_name))]
    if not wine:
        copies.append(('cp', lambda: cp_sync(source, mount, loop)))
    with open(os.path.join(out, prefix + 'slow.tsv'), 'w') as table:
        for n in range(1, int(runs) + 1):
            for name, run in copies:
                row, series = run()
                row['round'] = n
                table.write('\t'.join(str(row[k]) if row[k] is not None else '-' for k in keys) + '\n')
                table.flush()
                if n == 1 and name != 'cancel':
                    with open(os.path.join(out, f'series-{prefix}{name}.tsv'), 'w') as f:
                        f.writelines(f'{t:.3f}\t{bar:.2f}\t{dev:.2f}\n' for t, bar, dev in series)
    destination = os.path.join(mount, 'Table1.mdb')
    if os.path.exists(destination):
        os.unlink(destination)
    settle(mount)


if __name__ == '__main__':
    main()
