#!/usr/bin/env python3
"""Long lines at the terminal console, under a pseudo-terminal: a line
pasted at the prompt, at the end of the line or into its middle, plain or
with a combining mark on every letter, and keys typed one at a time into a
long line with marks. Each line must run as pasted or typed, and what is
written to the terminal meanwhile must stay in proportion to what changed:
a paste within a small multiple of the line's bytes, a typed key within a
few rows of the screen (the line drawn again at every character costs the
square of a paste, and a whole line at every key).

    terminal-long-lines.py --program VUM
"""
import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from output_check import report  # noqa: E402
from pty_console import Console  # noqa: E402

MARKED = "e\u0301"

# (what, typed before the paste and Ctrl-A (empty: the paste goes at the
# line's end), the letter pasted, how many, the lengths printed)
PASTES = [
    ("100,000 letters at the end", "", "a", 100000),
    ("20,000 letters with marks at the end", "", MARKED, 20000),
    ("20,000 letters into the middle", "b", "a", 20000),
    ("5,000 letters with marks into the middle", MARKED, MARKED, 5000),
]
# The rest of the line after the caret, in the middle cases.
TAIL = 3000
# A paste may write its line twice over (the editor's own drawing, the marks
# written again with their letters), and the screen's rows once more.
def most_for_paste(line_bytes):
    return 3 * line_bytes + 8192


# Keys typed one at a time before the closing quote of a line of letters
# with marks: each may write its row again and the rest of the line after
# it, not the line.
MARKED_LINE = 2000
TYPED_KEYS = 100
MOST_PER_KEY = 1000


def pasted(console, what, before, letter, count, failures):
    head = f'print length? "{letter * count}" '
    tail = f'print length? "{before * TAIL}"' if before else ""
    since = len(console.seen)
    # Keys are taken in order: the tail is typed, Ctrl-A takes the caret to
    # the line's start, and the paste goes in before the tail.
    console.write(tail + "\x01" + head + "\r" if tail else head + "\r")
    printed = f"\r\n{count * len(letter)}\r\n" + (f"{TAIL * len(before)}\r\n" if tail else "") + ">> "
    if not console.wait_for(printed, since, timeout=120):
        failures.append(f"{what}: the line did not run as pasted:\n{console.text(since)[-500:]!r}")
        return
    written = len(console.seen) - since
    line_bytes = len((head + tail).encode())
    if written > most_for_paste(line_bytes):
        failures.append(f"{what}: {written} bytes written for a line of {line_bytes}")


def typed_one_at_a_time(console, failures):
    line = f'print length? "{MARKED * MARKED_LINE}"'
    console.write(line + "\x1b[D")
    if not console.wait_for(MARKED * 10 + '"'):
        failures.append("the line with marks was not shown")
        return
    since = len(console.seen)
    for n in range(TYPED_KEYS):
        at = len(console.seen)
        console.write("x")
        # The next key once this one has been drawn.
        console.wait_until(lambda: "x" in console.text(at))
    written = len(console.seen) - since
    console.write("\r")
    if not console.wait_for(f"\r\n{2 * MARKED_LINE + TYPED_KEYS}\r\n>> ", since):
        failures.append(f"keys typed into a line with marks: it did not run as typed:\n{console.text(since)[-500:]!r}")
    if written > MOST_PER_KEY * TYPED_KEYS:
        failures.append(f"keys typed into a line with marks: {written} bytes written for {TYPED_KEYS} keys")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    args = ap.parse_args()
    failures = []
    with tempfile.TemporaryDirectory() as config:
        console = Console(args.program, config)
        try:
            console.wait_for(">> ")
            for what, before, letter, count in PASTES:
                # Keys that come before the editor has the terminal are the
                # terminal's to echo: each paste waits for it.
                if not console.wait_until(console.editing):
                    failures.append(f"{what}: the editor did not take the terminal")
                    break
                pasted(console, what, before, letter, count, failures)
            if console.wait_until(console.editing):
                typed_one_at_a_time(console, failures)
        finally:
            console.close()
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
