#!/usr/bin/env python3
"""The GUI console's input line, modelled apart from the program.

Generates random key sequences (characters, Backspace, Ctrl+Backspace,
Delete, Ctrl+Delete, Left and Right with Ctrl and Shift, Home and End with
and without Shift, Ctrl+Z, Ctrl+Y, Ctrl+K, Up, Down, Enter, and pastes of
one or more lines with LF or CR LF ends), runs all of them in one headless
session of the console through an event script, and after each sequence
compares the input, the caret and the history with the model below.
Exits 0 when every sequence agrees.

The model is the key table, the undo and redo stacks, the keyboard
selection and the history as the console's rules state them, with the
input's word moves and deletions stopping at its start, and pasted lines
entering the history under the same tests as typed ones. The characters
are chosen so that no input opens a block, a paren or a string (the
prompt stays ">> ") and none does harm when run: a sequence whose lines
would redefine `+` or `/` is drawn again.
"""

import argparse
import copy
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from pass_timeout import scaled  # noqa: E402

DELIMITERS = set('/\\^[](){}@:;" \t')
CHARS = "ab12+ /:;@"

# Ctrl+Q is no key of the console: the session's hook writes the state.
SETUP = """Vum []
t: gui-console-ctx/terminal
unless value? 'old-press [old-press: :t/press-key]
t/press-key: func [e] [
    either e/key = #"^Q" [
        s: rejoin ["@ " t/pos " " length? t/history "^/" t/line "^/"]
        foreach h t/history [append append s h "^/"]
        write/append %state.txt s
    ][old-press e]
]
"""
SETUP_LINE = "do %setup.vum"


class Model:
    def __init__(self):
        self.history = [SETUP_LINE]
        self.entered = []  # the lines run, in order
        self.new_ask()

    def new_ask(self):
        self.line = ""
        self.pos = 0
        self.undo_stack = []
        self.redo_stack = []
        self.sel = None  # (start, end) offsets in the input
        self.hist_idx = 0
        self.hist_line = ""
        self.hist_pos = 0

    # -- words

    def word_back(self):
        i = self.pos
        while i > 0 and self.line[i - 1] in DELIMITERS:
            i -= 1
        while i > 0 and self.line[i - 1] not in DELIMITERS:
            i -= 1
        return self.pos - i

    def word_forward(self):
        i = self.pos
        while i < len(self.line) and self.line[i] in DELIMITERS:
            i += 1
        while i < len(self.line) and self.line[i] not in DELIMITERS:
            i += 1
        return i - self.pos

    # -- the operations

    def store(self):
        """A done line enters the history unless empty or a repeat of the
        newest entry."""
        self.entered.append(self.line)
        if self.line and (not self.history or self.history[0] != self.line):
            self.history.insert(0, self.line)

    def select(self, n):
        if n == 0:
            return
        start = self.pos if self.sel is None else self.sel[0]
        self.sel = (start, self.pos + n)

    def move(self, n, ctrl, shift):
        if self.pos + n < 0 or self.pos + n > len(self.line):
            if not shift:
                self.sel = None
            return
        if ctrl:
            n = -self.word_back() if n < 0 else self.word_forward()
        if shift:
            self.select(n)
        else:
            self.sel = None
        self.pos += n

    def delete_selected(self):
        if self.sel is None:
            return False
        a, b = self.sel
        idx = min(a, b)
        n = min(abs(b - a), len(self.line) - idx)
        if n <= 0:
            return False
        if self.pos > idx:
            self.pos = max(idx, self.pos - n)
        self.undo_stack.insert(0, (idx, self.line[idx:idx + n]))
        self.line = self.line[:idx] + self.line[idx + n:]
        self.sel = None
        self.redo_stack.clear()
        return True

    def delete(self, ctrl, backward):
        if self.delete_selected():
            return
        count = 0
        if backward:
            if self.pos > 0:
                count = self.word_back() if ctrl else 1
                self.pos -= count
        elif self.pos < len(self.line):
            count = self.word_forward() if ctrl else 1
        if count:
            self.undo_stack.insert(0, (self.pos, self.line[self.pos:self.pos + count]))
            self.line = self.line[:self.pos] + self.line[self.pos + count:]
            self.sel = None
            self.redo_stack.clear()

    def undo(self, s1, s2):
        if not s1:
            return
        idx, data = s1.pop(0)
        # A record older than a Ctrl+K or a history entry acts within the
        # shorter input.
        idx = min(idx, len(self.line))
        if isinstance(data, int):
            s2.insert(0, (idx, self.line[idx:idx + data]))
            self.line = self.line[:idx] + self.line[idx + data:]
            self.pos = idx
        else:
            self.line = self.line[:idx] + data + self.line[idx:]
            s2.insert(0, (idx, len(data)))
            self.pos = idx + len(data)
        self.sel = None

    def fetch(self, step):
        if self.hist_idx == 0:
            self.hist_line = self.line
            self.hist_pos = self.pos
        self.hist_idx += step
        if self.hist_idx < 0:
            self.hist_idx = 0
            return
        self.hist_idx = min(self.hist_idx, len(self.history))
        if self.hist_idx == 0:
            self.line, self.pos = self.hist_line, self.hist_pos
        else:
            self.line = self.history[self.hist_idx - 1]
            self.pos = len(self.line)
            self.redo_stack.clear()
            self.sel = None

    def enter(self):
        self.store()
        self.new_ask()

    def paste(self, text):
        """The first piece goes into this input; each piece that ends its
        line ends its ask, and the next ask takes the next piece."""
        self.delete_selected()
        while True:
            start = self.pos
            if "\n" in text:
                piece, text = text.split("\n", 1)
                if piece.endswith("\r"):
                    piece = piece[:-1]
                done = True
            else:
                piece, text, done = text, "", False
            self.line = self.line[:self.pos] + piece + self.line[self.pos:]
            self.pos += len(piece)
            if done:
                self.store()
            if not text:
                self.sel = None
                self.redo_stack.clear()
                if piece:
                    self.undo_stack.insert(0, (start, len(piece)))
            if not done:
                return
            self.new_ask()
            if not text:
                return

    def char(self, c):
        self.delete_selected()
        self.line = self.line[:self.pos] + c + self.line[self.pos:]
        self.undo_stack.insert(0, (self.pos, 1))
        self.redo_stack.clear()
        self.pos += 1
        self.sel = None

    def key(self, name):
        if name == "backspace":
            self.delete(False, True)
        elif name == "control+backspace":
            self.delete(True, True)
        elif name == "delete":
            self.delete(False, False)
        elif name == "control+delete":
            self.delete(True, False)
        elif name.endswith("left") or name.endswith("right"):
            self.move(-1 if name.endswith("left") else 1, "control" in name, "shift" in name)
        elif name in ("home", "shift+home"):
            if name == "shift+home":
                self.select(-self.pos)
            else:
                self.sel = None
            self.pos = 0
        elif name in ("end", "shift+end"):
            if name == "shift+end":
                self.select(len(self.line) - self.pos)
            else:
                self.sel = None
            self.pos = len(self.line)
        elif name == "control+z":
            self.undo(self.undo_stack, self.redo_stack)
        elif name == "control+y":
            self.undo(self.redo_stack, self.undo_stack)
        elif name == "control+k":
            self.line = ""
            self.pos = 0
        elif name == "up":
            self.fetch(1)
        elif name == "down":
            self.fetch(-1)
        elif name == "enter":
            self.enter()
        else:
            raise ValueError(name)


KEYS = ["backspace", "control+backspace", "delete", "control+delete", "left", "right", "control+left",
        "control+right", "shift+left", "shift+right", "control+shift+left", "control+shift+right", "home", "end",
        "shift+home", "shift+end", "control+z", "control+y", "control+k", "up", "down", "enter"]


def quote(text):
    return '"' + text.replace("^", "^^").replace('"', '^"').replace("\n", "^/").replace("\r", "^M") + '"'


def random_sequence(rng):
    steps = []
    for _ in range(rng.randint(1, 30)):
        r = rng.random()
        if r < 0.45:
            steps.append(("type", "".join(rng.choice(CHARS) for _ in range(rng.randint(1, 6)))))
        elif r < 0.5:
            pieces = ["".join(rng.choice(CHARS) for _ in range(rng.randint(0, 8))) for _ in range(rng.randint(1, 4))]
            text = pieces[0]
            for p in pieces[1:]:
                text += rng.choice(["\n", "\r\n"]) + p
            steps.append(("paste", text))
        else:
            key = rng.choice(KEYS)
            if key == "enter" and rng.random() < 0.7:
                key = rng.choice(KEYS[:-1])
            steps.append(("key", key))
    return steps


def redefines_arithmetic(line):
    """A set-word of `+` or `/` (`+: 1`, `/:`): the console survives it, but
    its own editing computes with those words, so from then on it edits
    otherwise than the model (the console's tests cover that session). The
    rest of a line after ";" is a comment."""
    code = line.split(";", 1)[0]
    return any(len(t) > 1 and t.endswith(":") and set(t[:-1]) <= set("+/") for t in code.split())


def run_steps(model, steps):
    for kind, arg in steps:
        if kind == "type":
            for c in arg:
                model.char(c)
        elif kind == "paste":
            model.paste(arg)
        else:
            model.key(arg)


def harmless_sequence(rng, model):
    """A random sequence whose lines, run, leave the console's own code
    alone; drawn again until it is one (the draws of a seed without such
    lines stay as they were)."""
    while True:
        steps = random_sequence(rng)
        trial = copy.deepcopy(model)
        trial.entered = []
        run_steps(trial, steps)
        trial.key("control+k")
        trial.enter()
        if not any(redefines_arithmetic(line) for line in trial.entered):
            return steps


def script_of(steps):
    out = []
    for kind, arg in steps:
        if kind == "type":
            out.append(f"type {quote(arg)}")
        elif kind == "paste":
            out.append(f"clipboard {quote(arg)}")
            out.append("key shift+insert")
        else:
            out.append(f"key {arg}")
    out.append("key control+q")
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    # Under the collector's torture the same editing code runs at every
    # allocation: a tenth of the sequences covers it within the pass's time.
    tortured = os.environ.get("VUM_GC_TORTURE", "0") not in ("", "0")
    ap.add_argument("--count", type=int, default=50 if tortured else 500)
    ap.add_argument("--seed", type=int, default=60)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    sequences = []
    expected = []
    model = Model()
    lines = [f"type {quote(SETUP_LINE)}", "key enter", "wait 1"]
    for _ in range(args.count):
        steps = harmless_sequence(rng, model)
        sequences.append(steps)
        run_steps(model, steps)
        expected.append((model.line, model.pos, list(model.history)))
        lines += script_of(steps)
        # Each sequence ends at a fresh prompt: the next starts with empty
        # stacks, no selection and no history browsing.
        lines += ["key control+k", "key enter", "wait 1"]
        model.key("control+k")
        model.enter()
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "setup.vum"), "w") as f:
            f.write(SETUP)
        events = os.path.join(folder, "events.txt")
        with open(events, "w") as f:
            f.write("\n".join(lines) + "\n")
        env = dict(os.environ, VUM_DISPLAY="headless", VUM_GUI_EVENTS=events)
        env.pop("DISPLAY", None)
        p = subprocess.run([os.path.abspath(args.program)], stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, env=env, cwd=folder, timeout=scaled(600))
        state = os.path.join(folder, "state.txt")
        text = open(state).read().split("\n") if os.path.exists(state) else []
    # Each state: "@ POS COUNT", the input, then COUNT history entries (no
    # input holds a line end: a paste's line ends end its lines).
    got = []
    i = 0
    while i < len(text) and text[i].startswith("@ "):
        _, pos, count = text[i].split()
        got.append((text[i + 1], int(pos), text[i + 2:i + 2 + int(count)]))
        i += 2 + int(count)
    if p.returncode != 0 or len(got) != len(expected):
        print(f"FAILED: status {p.returncode}, {len(got)} states for {len(expected)} sequences\n{p.stderr[-2000:]}")
        return 1
    failed = 0
    for n, (steps, want, have) in enumerate(zip(sequences, expected, got)):
        if want != have:
            failed += 1
            if failed <= 5:
                print(f"FAILED: sequence {n}: {steps}\n  model:   {want[0]!r} {want[1]} {want[2][:4]}\n"
                      f"  console: {have[0]!r} {have[1]} {have[2][:4]}")
    if failed:
        print(f"{failed} of {len(expected)} sequences differ")
        return 1
    print(f"ok: {len(expected)} sequences agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
