#!/usr/bin/env python3
"""Ctrl-C at the terminal console's prompt and its history: in a tmux pane,
Ctrl-C on an empty prompt, on a half-typed line and inside an open
multi-line input. Only the open input's entry may go; every line that was
finished stays, for Up at the prompt and in the history file.

    terminal-history.py --program VUM

Exits 77 (skipped) when tmux is not installed.
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from output_check import report  # noqa: E402
from tmux_pane import SKIP, expecter, program_if_tmux, terminal_console  # noqa: E402



def history_file(config):
    try:
        with open(os.path.join(config, "vum", "history"), encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def main():
    program = program_if_tmux()
    if not program:
        return SKIP
    failures = []
    expect = expecter(failures)

    # (what, keys typed at the prompt before Ctrl-C)
    cases = [("an empty prompt", ""), ("a half-typed line", "c: 3 +")]
    with tempfile.TemporaryDirectory() as config:
        for n, (what, typed) in enumerate(cases):
            socket = f"vum-history-test-{os.getpid()}-{n}"
            pane = terminal_console(program, config, socket)
            try:
                pane.keys(f"a{n}: 1 + 1", "Enter")
                expect(pane, "== 2\n>> ", f"{what}: the first line")
                pane.keys(f"b{n}: 2 + 2", "Enter")
                expect(pane, "== 4\n>> ", f"{what}: the second line")
                if typed:
                    pane.keys(typed)
                    expect(pane, ">> " + typed, f"{what}: the typed line")
                pane.keys("C-c")
                expect(pane, ">> " + typed + "\n>> ", f"{what}: a fresh prompt after Ctrl-C")
                stored = history_file(config)
                for line in (f"a{n}: 1 + 1", f"b{n}: 2 + 2"):
                    if line not in stored:
                        failures.append(f"{what}: Ctrl-C took {line!r} out of the history file: {stored!r}")
                if typed and typed in stored:
                    failures.append(f"{what}: the dropped line went into the history file")
                # Up at the next prompt brings the newest finished line back.
                pane.keys("Up", "Enter")
                expect(pane, "== 4\n>> ", f"{what}: Up after Ctrl-C runs the second line again", count=2)
                pane.keys("quit", "Enter")
                expect(pane, "exit-status=0", f"{what}: quit")
            finally:
                pane.close()

        # An open multi-line input dropped by Ctrl-C goes from the history;
        # the line finished before it stays.
        pane = terminal_console(program, config, f"vum-history-test-{os.getpid()}-open")
        try:
            pane.keys("kept-line: 5", "Enter")
            expect(pane, "== 5\n>> ", "open input: the finished line")
            pane.keys("open-block: [1 2", "Enter")
            expect(pane, "[    ", "open input: the cue")
            pane.keys("3 4", "Enter")
            expect(pane, "[    3 4\n[    ", "open input: the second line")
            pane.keys("C-c")
            expect(pane, "[    \n>> ", "open input: a fresh prompt after Ctrl-C")
            stored = history_file(config)
            if "open-block" in stored:
                failures.append(f"open input: the dropped input stayed in the history file: {stored!r}")
            if "kept-line: 5" not in stored:
                failures.append(f"open input: Ctrl-C took the finished line out of the history file: {stored!r}")
            pane.keys("Up", "Enter")
            expect(pane, "== 5\n>> ", "open input: Up after Ctrl-C runs the finished line again", count=2)
            pane.keys("quit", "Enter")
            expect(pane, "exit-status=0", "open input: quit")
        finally:
            pane.close()

    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
