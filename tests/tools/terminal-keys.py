#!/usr/bin/env python3
"""Keys at the terminal console's prompt, in a tmux pane, as a person's
fingers may send them: the console's own table owns every key. First the
sequences that once reached the line editor's own bindings (its command
line behind Alt-X, the Ctrl-X and Escape prefixes, Ctrl-V's literal next
key, Ctrl-Backslash), then bursts of random keys (control, Alt, function
and cursor keys, modified arrows, escape sequences whole and broken off,
bytes that are no UTF-8) from a fixed seed. After each, Ctrl-C drops
whatever the line holds, and a line typed then must run as typed: the
console never ends, no prefix stays open, and nothing of the keys before
lands in the line.

    terminal-keys.py --program VUM [--seed N] [--bursts N]

Exits 77 (skipped) when tmux is not installed.
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from output_check import report  # noqa: E402
from pass_timeout import pass_factor  # noqa: E402
from tmux_pane import SKIP, expecter, terminal_console  # noqa: E402

# tmux key names, each one key. Enter (and Ctrl-J, Ctrl-M), Ctrl-D and
# Ctrl-Z are left out: they run the line, leave the console on an empty
# one, and stop it, as they should.
NAMED = (
    list("abxzq1( )[]{}\"'%/:<^#") + ["é", "€", "ä"]
    + [f"C-{c}" for c in "abcefghklnopqrstuvwxy"] + ["C-\\", "C-]", "C-@", "C-_"]
    + [f"M-{c}" for c in "abdfxXpnlcu.<"] + ["M-BSpace", "M-Tab", "M-C-x"]
    + ["Escape", "Tab", "BTab", "BSpace", "DC", "IC", "Home", "End", "PPage", "NPage",
       "Up", "Down", "Left", "Right", "C-Left", "C-Right", "M-Left", "M-Right", "S-Left", "S-Right",
       "C-Up", "M-Down", "S-Home", "C-End", "C-Home", "S-DC", "C-DC", "M-DC"]
    + [f"F{n}" for n in range(1, 13)]
)
# Raw bytes: Alt with Escape, Escape before a function key and before
# Alt-Left, sequences broken off or never used by a key, a mouse report,
# Ctrl-X or Ctrl-V before Ctrl-C's byte, bytes that are no UTF-8.
HEX = [
    "1b 1b", "1b 1b 1b 4f 50", "1b 1b 1b 5b 44", "1b 5b", "1b 4f", "1b 5b 31 3b 38 44", "1b 5b 31 3b",
    "1b 5b 32 30 30 7e", "1b 5b 4d 20 21 21", "1b 78", "1b 58", "18 03", "16 03", "18 18", "c3", "e2 82",
    "80", "9b", "c2 9b", "ff", "1b 1b 5b 43", "1b 5b 3f 31 68", "1b c3 a9", "1b 7f", "1b 08", "00", "3b",
]

# (what, the keys: LINE stands for the line typed, which Enter then runs)
SEQUENCES = [
    ("Ctrl-X before a line", ["C-x", "LINE"]),
    ("Ctrl-X before Enter", ["LINE", "C-x"]),
    ("Ctrl-X and Ctrl-C before a line", ["C-x", "C-c", "LINE"]),
    ("Alt with Escape", ["hex:1b 1b", "LINE"]),
    ("Escape, Escape and F1", ["hex:1b 1b 1b 4f 50", "LINE"]),
    ("Escape, Escape and F5", ["Escape", "Escape", "F5", "LINE"]),
    ("Escape and Alt-Left", ["hex:1b 1b 1b 5b 44", "LINE"]),
    ("Escape then x", ["hex:1b 78", "LINE"]),
    ("Alt-X", ["M-x", "LINE"]),
    ("Ctrl-V then Ctrl-C", ["C-v", "C-c", "LINE"]),
    ("Ctrl-V in a line", ["LINE", "C-v", "C-a"]),
    ("Ctrl-Backslash", ["C-\\", "LINE"]),
]


def send(pane, keys):
    """Sends the keys in as few tmux calls as their kinds allow."""
    names = []
    for key in keys:
        if key.startswith("hex:"):
            if names:
                pane.keys(*names)
                names = []
            pane.tmux("send-keys", "-H", *key[4:].split())
        else:
            names.append(key)
    if names:
        pane.keys(*names)


def last_line(pane):
    lines = [line.rstrip() for line in pane.screen().split("\n") if line.strip()]
    return lines[-1] if lines else ""


def row(pane):
    """The cursor's row counted from the top of the pane's history."""
    shown = pane.tmux("display", "-p", "#{history_size} #{cursor_y}").split()
    return int(shown[0]) + int(shown[1]) if len(shown) == 2 else -1


def settled(pane, keys):
    """Waits until the screen has stayed the same for a while: the keys
    sent are taken, and an escape sequence they left open has been given
    up (the console waits for its rest a fifth of a second)."""
    if keys and (keys[-1].startswith("hex:") or keys[-1] == "Escape"):
        time.sleep(0.25)
    shown = pane.screen()
    for _ in range(100):
        time.sleep(0.05)
        now = pane.screen()
        if now == shown:
            return
        shown = now


def runs_after(pane, expect, failures, what, keys, n):
    """Sends the keys, drops the line with Ctrl-C, and types a line that
    must run as typed; False once the console has gone."""
    before = len(failures)
    send(pane, keys)
    settled(pane, keys)
    # Nothing typed here is a capital letter or a tilde; a piece of a key's
    # sequence taken as text shows one.
    lines = pane.screen().rstrip().split("\n")
    prompts = [i for i, line in enumerate(lines) if line.startswith(">>")]
    edited = "\n".join(lines[prompts[-1]:] if prompts else lines[-1:])
    if re.search(r"[A-Z~]", edited):
        failures.append(f"{what}: the line holds a piece of a key's sequence:\n{edited}\n(the keys: {keys!r})")
    # Ctrl-C gives a prompt on a row of its own.
    was = row(pane)
    pane.keys("C-c")
    if not pane.wait_until(lambda: row(pane) > was and last_line(pane) == ">>"):
        failures.append(f"{what}: no empty prompt after Ctrl-C:\n" + pane.screen().rstrip()[-1500:])
        return "exit-status=" not in pane.screen()
    line = f"print 7000 + {n}"
    pane.keys(line, "Enter")
    expect(pane, f">> {line}\n{7000 + n}\n>> ", what)
    if len(failures) > before:
        failures[-1] += f"\n(the keys: {keys!r})"
    return "exit-status=" not in pane.screen()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--seed", type=int, default=2107)
    ap.add_argument("--bursts", type=int, help="by default 60, fewer in the slower passes")
    args = ap.parse_args()
    if not shutil.which("tmux"):
        print("tmux is not installed: skipped")
        return SKIP
    bursts = args.bursts if args.bursts is not None else max(15, int(60 / pass_factor()))
    failures = []
    expect = expecter(failures)
    rng = random.Random(args.seed)

    with tempfile.TemporaryDirectory() as config:
        pane = terminal_console(args.program, config, f"vum-keys-test-{os.getpid()}")
        try:
            # An entry in the history for a key that walks it to bring back.
            pane.keys('print "old entry"', "Enter")
            expect(pane, "old entry\n>> ", "the first line")
            n = 0
            for what, keys in SEQUENCES:
                n += 1
                line = f"print 7000 + {n}"
                for key in keys:
                    if key == "LINE":
                        pane.keys(line)
                        expect(pane, ">> " + line, f"{what}: the line typed")
                    else:
                        send(pane, [key])
                        if key == "C-c":
                            # A person's next key comes long after the
                            # signal has been taken.
                            time.sleep(0.3)
                pane.keys("Enter")
                expect(pane, f">> {line}\n{7000 + n}\n>> ", what)
            alive = "exit-status=" not in pane.screen()
            # Alt-X, a lone quote and Enter: the quote is the line's.
            if alive:
                pane.keys("M-x", '"', "Enter")
                expect(pane, '>> "\n*** Syntax Error: invalid string at "', "Alt-X, a quote and Enter")
            for burst in range(bursts if alive else 0):
                keys = []
                for _ in range(rng.randint(1, 12)):
                    keys.append(rng.choice(NAMED) if rng.random() < 0.8 else "hex:" + rng.choice(HEX))
                n += 1
                if not runs_after(pane, expect, failures, f"burst {burst}", keys, n):
                    break
                if len(failures) > 5:
                    break
        except subprocess.CalledProcessError as e:
            failures.append(f"the pane is gone (tmux: {e})")
        finally:
            pane.close()
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
