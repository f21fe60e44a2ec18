#!/usr/bin/env python3
"""What the terminal console shows is the line that runs, in a tmux pane:
after the terminal is resized, after output that left its line unfinished
(`prin`), after Ctrl-Z and `fg`, with Ctrl and Alt on the arrows and keys
the editor has no use for; and an input dropped by Escape or Ctrl-C is
kept neither for Up nor in the history file.

    terminal-screen.py --program VUM

Exits 77 (skipped) when tmux is not installed.
"""
import os
import time
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from output_check import report  # noqa: E402
from tmux_pane import SKIP, Pane, console_env, expecter, program_if_tmux  # noqa: E402



def lines(pane):
    return [line.rstrip() for line in pane.screen().split("\n")]


def history_file(config):
    try:
        with open(os.path.join(config, "vum", "history"), encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def shown_after_edit(pane, expect, failures):
    """Output left unfinished before the prompt, and resizes while a line is
    edited: every edit shows the line that then runs."""
    # prin leaves "abc" before the prompt; the prompt follows it, and an
    # edit at the line's start shows where it goes.
    pane.keys('prin "abc"', "Enter")
    expect(pane, "abc>> ", "the prompt after prin")
    pane.keys('print "hello"')
    expect(pane, 'abc>> print "hello"', "the line typed after prin")
    pane.keys("Home", "X: 1 ")
    pane.wait_for('X: 1 print "hello"')
    pane.keys("Enter")
    expect(pane, "hello\n>> ", "the line edited after prin runs")
    if 'abc>> X: 1 print "hello"' not in lines(pane):
        failures.append("after prin, the edited line is not shown as it ran:\n" + pane.screen().rstrip())

    # (the line typed, the width it was typed at, the width it is edited
    # at, the keys that clear it)
    cases = [('print "hello world"', 70, 100, ["C-u"]),
             ('print "' + "x" * 80 + '"', 100, 60, ["Home", "C-k"])]
    for n, (typed, before, after, clear) in enumerate(cases):
        pane.tmux("resize-window", "-x", str(before))
        pane.wait_until(lambda: pane.tmux("display", "-p", "#{pane_width}").strip() == str(before))
        pane.keys(typed)
        expect(pane, ">> " + typed, f"the line typed at {before} columns")
        pane.tmux("resize-window", "-x", str(after))
        pane.wait_until(lambda: pane.tmux("display", "-p", "#{pane_width}").strip() == str(after))
        # A person's next key comes long after the resize; the redraw it
        # causes shows the same text, so there is nothing on the screen to
        # wait for.
        time.sleep(0.3)
        pane.keys(*clear)
        pane.keys(f'print "r{n}"', "Enter")
        expect(pane, f'r{n}\n>> ', f"the line typed after a resize to {after} columns runs")
        if f'>> print "r{n}"' not in lines(pane):
            failures.append(f"resized from {before} to {after} columns, {'+'.join(clear)} then a new line "
                            f"show another line than the one that ran:\n" + pane.screen().rstrip())


def keys(pane, expect, failures):
    """Ctrl and Alt with Left and Right move by words; the sequence of a key
    the editor has no use for is never text in the line."""
    pane.keys("C-l", 'print "alpha beta gamma"', "C-Left", "C-Left", "X", "C-Right", "Y", "M-Left", "Z",
              "M-Right", "C-Delete", "Enter")
    expect(pane, "alpha ZXbetaY\n>> ", "Ctrl and Alt with the arrows move by words, Ctrl-Delete deletes one")
    pane.keys('length? "abc"', "F1", "F5", "F12", "PPage", "NPage", "IC", "S-Left", "S-Right", "C-Up",
              "S-Down", "M-Up", "S-Home", "C-End", "S-Delete", "Enter")
    expect(pane, "== 3\n>> ", "keys the editor has no use for")
    if '>> length? "abc"' not in lines(pane):
        failures.append("a key's sequence went into the line:\n" + pane.screen().rstrip())
    # Shift with Left and Home moves as the key alone, Ctrl-Home as Home,
    # and Ctrl, Alt and Shift together with Left by a word.
    pane.keys("C-l", "1 + 2", "S-Left", "X", "C-Home", "Y", "End", "S-Home", "Z", "End")
    pane.tmux("send-keys", "-H", "1b", "5b", "31", "3b", "38", "44")
    pane.keys("W")
    if not pane.wait_for(">> ZY1 + WX2"):
        failures.append("Shift-Left, Ctrl-Home, Shift-Home and Ctrl-Alt-Shift-Left do not move as Left, Home, "
                        "Home and a word left:\n" + pane.screen().rstrip())
    pane.keys("C-u")


def combining_marks(pane, expect, failures):
    """A combining accent stays on the screen when the editor draws its
    line again: after Ctrl-L, after an edit before it, after a resize, and
    on a line that wraps."""
    accent = "e\u0301"
    cases = [("Ctrl-L", 'print "caf' + accent + '"', ["C-l"], "", 'print "caf' + accent + '"'),
             ("an edit before it", 'print "caf' + accent + ' xyz"', ["Home", "Right", "Right"], "X",
              'prXint "caf' + accent + ' xyz"'),
             ("a wrapped line and Ctrl-L", 'print "' + "ab" * 40 + "caf" + accent + ' xyz"',
              ["Left", "Left", "Left", "C-l"], "Y", 'print "' + "ab" * 40 + "caf" + accent + ' xYyz"'),
             ("keys one at a time in a wrapped line of accents", 'print "' + accent * 100 + ' xyz"',
              ["Left", "Left", "Left", "Q", "R", "BSpace", "Left", "Left", "DC"], "", 'print "' + accent * 100 + ' Qyz"'),
             ("a paste into a wrapped line of accents", 'print "' + accent * 100 + ' xyz"',
              ["Home", "Right", "Right"], accent * 3 + "ab", "pr" + accent * 3 + 'abint "' + accent * 100 + ' xyz"'),
             ("an edit taking the last accent", 'print "' + "ab" * 40 + "caf" + accent + ' xyz"',
              ["Left"] * 6 + ["DC"], "", 'print "' + "ab" * 40 + 'caf xyz"')]
    for what, typed, keys, then, shown in cases:
        pane.keys("C-l")
        pane.wait_until(lambda: pane.screen().strip() == ">>")
        pane.tmux("send-keys", "-l", typed)
        expect(pane, ">> " + typed, f"{what}: the line typed")
        pane.keys(*keys)
        if then:
            pane.tmux("send-keys", "-l", then)
        if not pane.wait_for(">> " + shown):
            failures.append(f"{what}: the accent is not shown:\n" + pane.screen().rstrip())
        pane.keys("C-u")
    # A line pasted with its Enter stays on the screen with its accents.
    pane.keys("C-l")
    pane.wait_until(lambda: pane.screen().strip() == ">>")
    pane.tmux("send-keys", "-l", 'print "na' + accent * 3 + 'f"\r')
    expect(pane, "na" + accent * 3 + "f\n>> ", "the line pasted with its Enter runs")
    if '>> print "na' + accent * 3 + 'f"' not in lines(pane):
        failures.append("a line pasted with its Enter is not shown with its accents:\n" + pane.screen().rstrip())
    pane.tmux("send-keys", "-l", 'print "caf' + accent + '"')
    pane.tmux("resize-window", "-x", "60")
    pane.wait_until(lambda: pane.tmux("display", "-p", "#{pane_width}").strip() == "60")
    time.sleep(0.3)
    if not pane.wait_for('>> print "caf' + accent + '"'):
        failures.append("after a resize the accent is not shown:\n" + pane.screen().rstrip())
    pane.keys("Enter")
    expect(pane, "caf" + accent + "\n>> ", "the line with the accent runs")
    pane.tmux("resize-window", "-x", "70")


def dropped_inputs(pane, config, expect, failures):
    """Escape and Ctrl-C drop an input, one line or open over several, and
    a dropped input is stored neither for Up nor in the history file."""
    pane.keys("C-l", "kept: 7", "Enter")
    expect(pane, "== 7\n>> ", "the line kept")
    # (what is typed, each line but the last followed by Enter; the key)
    cases = [(["drop-a: [1 2", "3"], "Escape"), (["drop-b: 1 + 2"], "Escape"),
             (["drop-c: [1 2", "3"], "C-c"), (["drop-d: 1 + 2"], "C-c")]
    for typed, key in cases:
        for line in typed[:-1]:
            pane.keys(line, "Enter")
            expect(pane, "[    ", "the cue of an open block")
        pane.keys(typed[-1])
        expect(pane, typed[-1], "the typed line")
        pane.keys(key)
        shown = "(escape)\n>> " if key == "Escape" else typed[-1] + "\n>> "
        expect(pane, shown, f"{key} drops the input")
        stored = history_file(config)
        if typed[0] in stored:
            failures.append(f"{typed[0]!r} dropped by {key} is in the history file: {stored!r}")
        pane.keys("Up")
        if not pane.wait_until(lambda: [line for line in lines(pane) if line][-1] == ">> kept: 7"):
            failures.append(f"Up after {key} dropped {typed[0]!r} does not recall the line kept:\n"
                            + pane.screen().rstrip())
        pane.keys("C-u", "C-l")
        pane.wait_until(lambda: pane.screen().strip() == ">>")
    if "kept: 7" not in history_file(config):
        failures.append("the line kept is not in the history file")


def suspended(program, config, socket, expect, failures):
    """Ctrl-Z at the prompt, then fg in the shell: the editor has the
    terminal again, with the prompt and the input drawn anew."""
    pane = Pane(socket, "bash --norc --noprofile -i", console_env(config), size=(100, 30))
    try:
        pane.wait_for("bash")
        pane.keys(os.path.abspath(program), "Enter")
        expect(pane, ">> ", "the console in a shell")
        pane.keys('print "alpha beta"')
        expect(pane, '>> print "alpha beta"', "the line typed")
        pane.keys("C-z")
        expect(pane, "Stopped", "Ctrl-Z stops the console")
        pane.keys("fg", "Enter")
        expect(pane, '>> print "alpha beta"', "the prompt and the input drawn again after fg", count=2)
        if not pane.wait_until(pane.editing):
            failures.append("after fg the terminal is in its own line mode:\n" + pane.screen().rstrip())
        pane.keys("Left", "X")
        expect(pane, '>> print "alpha betaX"', "Left and a key after fg")
        pane.keys("Enter")
        expect(pane, "alpha betaX\n>> ", "the line after fg runs")
        screen = pane.screen()
        if "^[" in screen or 'XX' in screen:
            failures.append("after fg keys show as text or twice:\n" + screen.rstrip())
        pane.keys("quit", "Enter")
        expect(pane, ">> quit\nbash", "quit")
    finally:
        pane.close()


def main():
    program = program_if_tmux()
    if not program:
        return SKIP
    failures = []
    expect = expecter(failures)

    with tempfile.TemporaryDirectory() as config:
        socket = f"vum-screen-test-{os.getpid()}"
        pane = Pane(socket, os.path.abspath(program), console_env(config), size=(70, 30))
        try:
            expect(pane, ">> ", "the first prompt")
            shown_after_edit(pane, expect, failures)
            keys(pane, expect, failures)
            combining_marks(pane, expect, failures)
            dropped_inputs(pane, config, expect, failures)
            pane.keys("quit", "Enter")
            expect(pane, "exit-status=0", "quit")
        finally:
            pane.close()
        # Ctrl-Z needs a shell with job control.
        if shutil.which("bash"):
            suspended(program, config, socket + "-shell", expect, failures)
        else:
            print("bash is not installed: Ctrl-Z and fg not tried")

    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
