#!/usr/bin/env python3
"""Keys as the terminal console reads them, in a tmux pane: escape
sequences read by their grammar (Alt-[ and Alt-Shift-O take nothing typed
after them, the Linux console's F1-F5 and sequences no key of the console's
sends are dropped whole), Escape at a script's `ask` (plain and hidden),
which drops the answer and halts as Ctrl-C does, and the keys at a hidden
prompt: the editing keys edit the hidden answer, every other key does
nothing, and nothing but typed text enters it.

    terminal-input.py --program VUM

Exits 77 (skipped) when tmux is not installed.
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from output_check import report  # noqa: E402
from pass_timeout import pass_factor  # noqa: E402
from tmux_pane import expecter, program_if_tmux, terminal_console, SKIP  # noqa: E402

# A person's next key after a key's whole sequence: long after the time a
# lone Escape is given (a twentieth of a second).
NEXT_KEY = 0.3

# (what, keys before the line, and the pause a person makes before it)
SEQUENCES = [
    ("Alt-[", ["M-["], NEXT_KEY),
    ("Alt-Shift-O", ["M-O"], NEXT_KEY),
    ("Alt-[ and Alt-[", ["M-[", "M-["], NEXT_KEY),
    *[(f"the Linux console's F{i + 1}", [f"hex:1b 5b 5b {0x41 + i:x}"], 0) for i in range(5)],
    ("a sequence with private parameters", ["hex:1b 5b 3f 32 35 68"], 0),
    ("a sequence with an intermediate byte", ["hex:1b 5b 32 20 71"], 0),
    ("a sequence broken off by a control byte", ["hex:1b 5b 31 08"], 0),
    # Control strings run to BEL or to the string terminator (ESC \\).
    ("a window title ended by BEL", ["hex:1b 5d 30 3b 74 69 74 6c 65 07"], 0),
    ("a window title ended by the string terminator", ["hex:1b 5d 32 3b 74 69 74 6c 65 1b 5c"], 0),
    ("a device control string", ["hex:1b 50 31 24 72 30 6d 1b 5c"], 0),
    ("an application program command", ["hex:1b 5f 61 62 63 1b 5c"], 0),
]
# A line typed at an ordinary speed after Alt-[ (a tenth of a second and
# more), in the plain pass only: a slower build may take longer than that
# to come back to the keys.
ORDINARY_SPEED = [
    ("Alt-[ and a line typed a moment after", ["M-["], 0.15),
    ("Alt-Shift-O and a line typed a moment after", ["M-O"], 0.15),
]


def send(pane, keys):
    for key in keys:
        if key.startswith("hex:"):
            pane.tmux("send-keys", "-H", *key[4:].split())
        else:
            pane.keys(key)


def main():
    program = program_if_tmux()
    if program is None:
        return SKIP
    failures = []
    expect = expecter(failures)
    with tempfile.TemporaryDirectory() as config:
        pane = terminal_console(program, config, f"vum-input-test-{os.getpid()}")
        try:
            n = 0
            for what, keys, pause in SEQUENCES + (ORDINARY_SPEED if pass_factor() == 1 else []):
                n += 1
                line = f"print 5000 + {n}"
                send(pane, keys)
                time.sleep(pause)
                pane.keys(line)
                expect(pane, ">> " + line, f"{what}: the line typed after it")
                pane.keys("Enter")
                expect(pane, f">> {line}\n{5000 + n}\n>> ", what)
                pane.keys("C-l")

            # A combining mark (U+0301 after an e): deleted, it goes from the
            # screen too; Left and Right step over a letter and its mark.
            pane.keys("C-l")
            pane.keys('print "cafe')
            send(pane, ["hex:cc 81"])
            pane.keys('"', "Left", "BSpace")
            expect(pane, '>> print "cafe"', "a combining mark deleted: the line")
            if not pane.wait_until(lambda: 'print "cafe\u0301' not in pane.screen()):
                failures.append("a deleted combining mark stays on the screen:\n" + pane.screen().rstrip())
            pane.keys("Enter")
            expect(pane, "\ncafe\n>> ", "a combining mark deleted: the line run")
            pane.keys('print "cafe')
            send(pane, ["hex:cc 81"])
            pane.keys('"', "Left", "Left", "X", "Right", "Right", "Left", "Y", "Enter")
            expect(pane, "\ncafXe\u0301Y\n>> ", "Left and Right over a letter and its mark")
            # Delete under a letter takes its marks with it.
            pane.keys("C-l")
            pane.keys('print "cafe')
            send(pane, ["hex:cc 81 cc a7"])
            pane.keys('!"', "Left", "Left", "Left", "DC", "Enter")
            expect(pane, "\ncaf!\n>> ", "Delete under a letter and its marks")

            # A binary! the session put in the history is no typed line: Up
            # passes it by, and the history file does not hold it.
            pane.keys("C-l")
            pane.keys('insert system/console/history #{00} print "inserted"', "Enter")
            expect(pane, "\ninserted\n>> ", "a binary put in the history")
            pane.keys("Up")
            expect(pane, '>> insert system/console/history #{00} print "inserted"', "Up past a binary in the history",
                   count=2)
            pane.keys("C-u", "print 77", "Enter")
            expect(pane, "\n77\n>> ", "a line after Up past a binary")
            with open(os.path.join(config, "vum", "history"), "rb") as f:
                saved = f.read()
            if b"\0" in saved or b"^@" in saved:
                failures.append(f"the history file holds the binary as a NUL: {saved!r}")

            # Escape at a script's ask drops the answer and halts.
            for ask in ['ask "q? "', 'ask/hide "q? "']:
                pane.keys(f"x: {ask}", "Enter")
                expect(pane, "\nq? ", f"{ask}: the prompt")
                pane.keys("half")
                if ask.startswith("ask \""):
                    expect(pane, "\nq? half", f"{ask}: the typed answer")
                pane.keys("Escape")
                expect(pane, "\n(halted)\n>> ", f"Escape at {ask}")
                pane.keys("value? 'x", "Enter")
                expect(pane, ">> value? 'x\n== false", f"Escape at {ask} sets nothing")
                pane.keys("C-l")

            # Keys at a hidden prompt: (what, the keys, the answer they leave).
            hidden = [
                ("Left, Right, Home and End", ["secret", "Left", "Left", "X", "Home", "<", "End", ">",
                                               "C-b", "C-b", "Right", "|"], "<secrXet|>"),
                ("Backspace, Delete, Ctrl-H", ["abcd", "BSpace", "Home", "DC", "C-h", "End", "C-h"], "b"),
                ("Ctrl-U and Ctrl-W", ["gone", "C-u", "one two", "C-w", "three", "C-a", "[", "C-e", "]"],
                 "[one three]"),
                ("Left, Right and Delete over a letter and its mark",
                 ["cafe", "hex:cc 81", "x", "Left", "Left", "Y", "Right", "C-f", "Z", "Home", "Right", "Right",
                  "Right", "Right", "DC", "C-b", "C-b", "DC"], "caYxZ"),
                ("keys that do nothing", ["a", "Up", "b", "Down", "c", "C-r", "d", "Tab", "e", "C-l", "f",
                                          "NPage", "g", "F1", "h", "M-x", "i", "C-Left", "j", "C-k", "k",
                                          "C-p", "l", "IC", "m", "hex:1b 5b 5b 41", "n"], "abcdefghijklmn"),
            ]
            pane.keys('print "before" print "older entry"', "Enter")
            expect(pane, "older entry\n>> ", "an entry for the history")
            for what, keys, answer in hidden:
                pane.keys("C-l")
                pane.keys('print ["got" mold ask/hide "pw? "]', "Enter")
                expect(pane, "\npw? ", f"{what}: the prompt")
                send(pane, keys)
                pane.keys("Enter")
                expect(pane, f'got "{answer}"\n>> ', f"at a hidden prompt, {what}")
        except subprocess.CalledProcessError as e:
            failures.append(f"the pane is gone (tmux: {e})")
        finally:
            pane.close()
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
