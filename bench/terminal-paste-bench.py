#!/usr/bin/env python3
"""The terminal console's line editor on a pasted line, under a
pseudo-terminal: a line of N characters and one of 4N pasted at the prompt
and run, plain and with a combining mark after every letter. For each, the
time from the paste to the result and the bytes written to the terminal;
the ratio of 4N to N is 4 where the cost is in proportion to the line.
`--old` runs a second build in the same run.

    python3 bench/terminal-paste-bench.py --program build/vum [--old OTHER] [--plain N] [--marks N]
"""
import argparse
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tools"))
from pty_console import Console  # noqa: E402


def paste(program, letters, marks):
    """Seconds and bytes written for a pasted line of `letters` letters."""
    with tempfile.TemporaryDirectory() as config:
        console = Console(program, config)
        try:
            console.wait_for(">> ")
            since = len(console.seen)
            body = ("e\u0301" if marks else "a") * letters
            start = time.perf_counter()
            console.write(f'print length? "{body}"\r')
            if not console.wait_for(f"\r\n{letters * (2 if marks else 1)}\r\n>> ", since, timeout=600):
                return None, None
            return time.perf_counter() - start, len(console.seen) - since
        finally:
            console.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--old", help="a second build, run beside it")
    ap.add_argument("--plain", type=int, default=10000, help="N for the plain line")
    ap.add_argument("--marks", type=int, default=1000, help="N for the line with marks")
    args = ap.parse_args()
    builds = [("this", args.program)] + ([("old", args.old)] if args.old else [])
    print(f"{'build':6} {'line':12} {'N':>7} {'s':>8} {'bytes':>10} {'4N s':>8} {'4N bytes':>10} {'ratio s':>8} {'ratio B':>8}")
    for name, program in builds:
        for what, n, marks in [("plain", args.plain, False), ("marks", args.marks, True)]:
            s1, b1 = paste(program, n, marks)
            s4, b4 = paste(program, 4 * n, marks)
            if None in (s1, s4):
                print(f"{name:6} {what:12} {n:>7} did not finish")
                continue
            print(f"{name:6} {what:12} {n:>7} {s1:8.3f} {b1:>10} {s4:8.3f} {b4:>10} {s4 / s1:8.1f} {b4 / b1:8.1f}")


if __name__ == "__main__":
    sys.exit(main())
