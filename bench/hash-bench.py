#!/usr/bin/env python3
"""hash! beside block! and map! at a million items: appending them one at a
time, then inserting at the head and removing from the head of the full
series (for a map!, putting a new key and removing a key: it has no head).
Each workload runs in a process of its own, whose peak memory is read from
the kernel; the time is the workload's own (taken inside Vum, the building
of the full series left out of the edits' times). One run; the ratios to
block! are what to read on a loaded machine.

    python3 bench/hash-bench.py [--program build/vum] [--count 1000000]
        [--edits 200]
"""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

FILL = {
    "block": "s: make block! 0 repeat i {count} [append s i]",
    "hash": "s: make hash! 0 repeat i {count} [append s i]",
    "map": "s: make map! 0 repeat i {count} [put s i i]",
}
INSERT = {
    "block": "repeat i {edits} [insert s 0 - i]",
    "hash": "repeat i {edits} [insert s 0 - i]",
    "map": "repeat i {edits} [put s 0 - i i]",
}
REMOVE = {
    "block": "repeat i {edits} [remove s]",
    "hash": "repeat i {edits} [remove s]",
    "map": "repeat i {edits} [remove/key s i]",
}


def script(kind, work):
    fill = FILL[kind]
    edit = {"insert": INSERT, "remove": REMOVE}.get(work, {}).get(kind, "")
    if work == "append":
        timed, untimed = fill, ""
    else:
        timed, untimed = edit, fill
    return ("Vum []\n" + untimed + "\nt: now/precise\n" + timed +
            "\nprint to float! difference now/precise t\n")


def run_measured(program, kind, work, count, edits):
    # Peak memory of one child: measured around a wrapper that reports its own.
    wrapper = ("import resource,subprocess,sys\n"
               "p=subprocess.run(sys.argv[1:],capture_output=True,text=True)\n"
               "sys.stderr.write(p.stderr)\n"
               "print(p.stdout.strip().splitlines()[-1] if p.returncode==0 else 'fail '+str(p.returncode))\n"
               "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n")
    text = script(kind, work).format(count=count, edits=edits)
    with tempfile.NamedTemporaryFile("w", suffix=".vum", delete=False) as f:
        f.write(text)
        path = f.name
    try:
        p = subprocess.run([sys.executable, "-c", wrapper, program, path], capture_output=True, text=True)
    finally:
        os.unlink(path)
    lines = p.stdout.strip().splitlines()
    if len(lines) < 2 or lines[0].startswith("fail"):
        sys.exit(f"{kind} {work}: {p.stdout.strip()} {p.stderr.strip()}")
    return float(lines[0]), int(lines[1]) / 1024.0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--program", default=os.path.join(HERE, "..", "build", "vum"))
    ap.add_argument("--count", type=int, default=1000000)
    ap.add_argument("--edits", type=int, default=200)
    a = ap.parse_args()
    print(f"{a.count} items; {a.edits} edits at the head of the full series")
    print(f"{'work':<8} {'kind':<6} {'seconds':>9} {'peak MB':>8} {'time/block':>11} {'mem/block':>10}")
    for work in ("append", "insert", "remove"):
        base = None
        for kind in ("block", "hash", "map"):
            t, mb = run_measured(a.program, kind, work, a.count, a.edits)
            if base is None:
                base = (t, mb)
            tr = t / base[0] if base[0] > 0 else float("inf")
            print(f"{work:<8} {kind:<6} {t:9.3f} {mb:8.1f} {tr:11.1f} {mb / base[1]:10.2f}")


if __name__ == "__main__":
    main()
