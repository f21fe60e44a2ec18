#!/usr/bin/env python3
"""Ctrl-C just after a multi-line input at the terminal console: the input
is dropped whole and none of it runs, the lines of it typed ahead
included. An input of three lines written at once, then Ctrl-C 0-12 ms
later; a pasted input of 22 lines, then Ctrl-C 0-100 ms later (delays from
a fixed seed). After each, a line typed runs as typed, and nothing of the
dropped inputs' bodies was ever printed.

    terminal-cancel.py --program VUM [--seed N] [--rounds N]
"""
import argparse
import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from output_check import report  # noqa: E402
from pass_timeout import pass_factor  # noqa: E402
from pty_console import started  # noqa: E402

SHORT = 'if false [\r    print rejoin ["NEV" "ER"]\r]\r'
# The body's lines run alone would print; the input as a whole prints nothing.
LONG = "if false [\r" + "".join(f'    print rejoin ["NEV" "ER-{i}"]\r' for i in range(20)) + "]\r"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--seed", type=int, default=123)
    ap.add_argument("--rounds", type=int, help="by default 60 of each, fewer in the slower passes")
    args = ap.parse_args()
    rounds = args.rounds if args.rounds is not None else max(8, int(60 / pass_factor()))
    rng = random.Random(args.seed)
    failures = []
    with started(args.program, failures) as console:
        n = 0
        for what, block, longest in [("three lines", SHORT, 0.012), ("22 lines pasted", LONG, 0.1)]:
            for r in range(rounds):
                delay = rng.random() * longest
                since = len(console.seen)
                console.write(block)
                time.sleep(delay)
                console.write("\x03")
                n += 1
                if not console.type_at_prompt(f"print 7000 + {n}", f"{7000 + n}\r\n", since):
                    failures.append(f"{what}, round {r} (Ctrl-C {delay * 1000:.1f} ms after): "
                                    f"the next line did not run:\n{console.text(since)[-800:]}")
                    break
                if "NEVER" in console.text(since):
                    failures.append(f"{what}, round {r} (Ctrl-C {delay * 1000:.1f} ms after): "
                                    f"the dropped input ran:\n{console.text(since)[-800:]}")
                if len(failures) > 3 or console.ended() is not None:
                    break
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
