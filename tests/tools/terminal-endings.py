#!/usr/bin/env python3
"""The terminal's modes after the terminal console ends by a signal: SIGTERM
and SIGHUP at the prompt, in `wait`, in `call/wait`, at `ask` and
`ask/hide` and in a loop leave the terminal in the modes it had before the
console started (echo, line mode, flow control, the signal keys), and the
process ends by that signal.

    terminal-endings.py --program VUM
"""
import argparse
import os
import signal
import sys
import tempfile
import termios

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from output_check import report  # noqa: E402
from pty_console import Console  # noqa: E402

# (where, the input that gets there, what shows once it is there)
PLACES = [
    ("at the prompt", None, None),
    ("in wait", "wait 30\r", None),
    ("in call/wait", 'call/wait "sleep 30"\r', None),
    ("at ask", 'ask "q? "\r', "q? "),
    ("at ask/hide", 'ask/hide "pw? "\r', "pw? "),
    ("in a loop", "forever []\r", None),
]
FLAGS = ["iflag", "oflag", "cflag", "lflag"]


def differences(before, after):
    found = [f"{name} {b:#o} became {a:#o}" for name, b, a in zip(FLAGS, before[:4], after[:4]) if a != b]
    names = {getattr(termios, n): n for n in ("VINTR", "VQUIT", "VSUSP", "VMIN", "VTIME", "VEOF")}
    for i, name in names.items():
        if before[6][i] != after[6][i]:
            found.append(f"{name} {before[6][i]!r} became {after[6][i]!r}")
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    args = ap.parse_args()
    failures = []
    for sig in (signal.SIGTERM, signal.SIGHUP):
        for where, line, shows in PLACES:
            what = f"{signal.Signals(sig).name} {where}"
            with tempfile.TemporaryDirectory() as config:
                console = Console(args.program, config)
                try:
                    if not console.wait_until(lambda: ">> " in console.text() and console.editing()):
                        failures.append(f"{what}: no prompt:\n{console.text()[-500:]}")
                        continue
                    if line:
                        since = len(console.seen)
                        console.write(line)
                        if shows:
                            console.wait_for(shows, since)
                        else:
                            console.wait_until(lambda: not console.editing())
                    os.kill(console.pid, sig)
                    if not console.wait_until(lambda: console.ended() is not None):
                        failures.append(f"{what}: the console did not end")
                        continue
                    status = console.ended()
                    if not os.WIFSIGNALED(status) or os.WTERMSIG(status) != sig:
                        failures.append(f"{what}: ended with status {status:#x}, not by the signal")
                    changed = differences(console.modes_before, console.modes())
                    if changed:
                        failures.append(f"{what}: the terminal's modes stay changed: " + "; ".join(changed))
                finally:
                    console.close()
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
