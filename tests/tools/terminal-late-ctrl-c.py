#!/usr/bin/env python3
"""Ctrl-C typed just as an input ends, with the next line typed after it
in the same breath (the Ctrl-C and the line written at once, the moment
the input's output shows; and an input of three lines, Ctrl-C and the next
line typed ahead at the prompt all at once): the Ctrl-C halts what is
still running or drops the input before it, and the line typed after it
always runs, once. Neither a Ctrl-C that reaches the console only once it
is back at its prompt nor one typed while it takes the input's lines in
may take the keys typed after it, or be taken as one typed at the next
prompt; the input typed before it never runs.

    terminal-late-ctrl-c.py --program VUM [--rounds N]
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from output_check import report  # noqa: E402
from pass_timeout import pass_factor  # noqa: E402
from pty_console import started  # noqa: E402

# What is written first, and what in its output shows that it has run (the
# Ctrl-C and the next line are written then); None: typed ahead at the
# prompt, the Ctrl-C and the next line in the same write.
CASES = [
    ("a short input", 'print rejoin ["m-" {n}]\r', "m-{n}\r\n"),
    ("busy work", 'loop 20000 [x: 1] print rejoin ["m-" {n}]\r', "m-{n}\r\n"),
    ("an input of three lines", 'if true [\r    print rejoin ["NEV" "ER"]\r]\r', None),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--rounds", type=int, help="by default 40 of each, fewer in the slower passes")
    args = ap.parse_args()
    rounds = args.rounds if args.rounds is not None else max(8, int(40 / pass_factor()))
    failures = []
    with started(args.program, failures) as console:
        n = 0
        for what, first, shown in CASES:
            lost = 0
            for r in range(rounds):
                n += 1
                since = len(console.seen)
                after = f"\x03print 8000 + {n}\r"
                if shown is None:
                    # At the prompt, where Ctrl-C is the prompt's.
                    console.at_prompt()
                    console.write(first.format(n=n) + after)
                else:
                    console.write(first.format(n=n))
                    if not console.wait_for(shown.format(n=n), since, timeout=10):
                        failures.append(f"{what}, round {r}: the input did not run:\n"
                                        f"{console.text(since)[-800:]}")
                        break
                    console.write(after)
                if not console.wait_for(f"{8000 + n}\r\n", since, timeout=5):
                    lost += 1
                    if lost == 1:
                        failures.append(f"{what}, round {r}: the line typed after Ctrl-C did not run:\n"
                                        f"{console.text(since)[-800:]}")
                    # Typed again, so that the rounds after start clean.
                    if not console.type_at_prompt(f"print 8000 + {n}", f"{8000 + n}\r\n", since):
                        failures.append(f"{what}, round {r}: no line runs any more")
                        break
                elif console.text(since).count(f"{8000 + n}\r\n") != 1 or "NEVER" in console.text(since):
                    failures.append(f"{what}, round {r}: the input before Ctrl-C ran, or the line after it "
                                    f"not once:\n{console.text(since)[-800:]}")
                if console.ended() is not None:
                    break
            if lost > 1:
                failures.append(f"{what}: {lost} of {rounds} lines typed after Ctrl-C did not run")
            if console.ended() is not None:
                failures.append("the console ended:\n" + console.text()[-800:])
                break
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
