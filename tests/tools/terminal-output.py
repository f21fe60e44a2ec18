#!/usr/bin/env python3
"""Output at the terminal console, under a pseudo-terminal: a console size
the console cannot use (too few columns, or more than a terminal has) is
ignored as a size that is no pair is, the result of the line that set it
shows; and Ctrl-C during one `print` of 20 MB stops the output within
about a screenful (the terminal's own buffer aside), says "(halted)" and
the console reads on.

    terminal-output.py --program VUM
"""
import argparse
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from output_check import report  # noqa: E402
from pty_console import Console  # noqa: E402

# (the size set, the result line it shows)
SIZES = [
    ("2147483647x24", "== 2147483647x24"),
    ("65536x24", "== 65536x24"),
    ("5x24", "== 5x24"),
    ("none", "== none"),
]
# Far less than the print's 20 MB, far more than a screenful and what the
# terminal holds of it besides.
MOST_AFTER_CTRL_C = 1 << 18


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    args = ap.parse_args()
    failures = []
    with tempfile.TemporaryDirectory() as config:
        console = Console(args.program, config)
        try:
            console.wait_for(">> ")
            for n, (size, shows) in enumerate(SIZES):
                since = len(console.seen)
                console.write(f"system/console/size: {size}\r")
                console.write(f"print 6000 + {n}\r")
                if not console.wait_for(f"{6000 + n}\r\n>> ", since):
                    failures.append(f"size {size}: the next line did not run:\n{console.text(since)}")
                shown = console.text(since)
                if shows + "\r\n" not in shown or "***" in shown:
                    failures.append(f"size {size}: {shows!r} not shown:\n{shown}")

            since = len(console.seen)
            console.write('s: append/dup copy "" "abcdefghi^/" 2000000 print length? s\r')
            console.wait_for("20000000\r\n>> ", since)
            since = len(console.seen)
            console.write("print s\r")
            console.wait_for("abcdefghi\r\nabcdefghi", since)
            at = len(console.seen)
            console.write("\x03")
            if not console.wait_for("(halted)\r\n>> ", at, timeout=120):
                failures.append("Ctrl-C during a long print: no (halted)")
            after = len(console.seen) - at
            if after > MOST_AFTER_CTRL_C:
                failures.append(f"Ctrl-C during a long print: {after} bytes came after it")
            since = len(console.seen)
            console.write("print 6100\r")
            if not console.wait_for("6100\r\n>> ", since):
                failures.append("after a long print halted, the next line did not run")
        finally:
            console.close()
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
