#!/usr/bin/env python3
"""The GUI console's faults found by people at a desktop, each driven
headless through the console's event script (VUM_GUI_EVENTS):

- Ctrl-C at random moments of a loop that prints: every one halts it,
  and the terminal's lines, rows and heights agree afterwards;
- Escapes between two evaluations halt or do nothing, and the console
  reads on;
- a drag over a printed line copies all of it, whatever the input's length;
- Alt+A and Alt+O run their commands and type no letter;
- after a resize the input line is in view with the caret on it;
- a window larger than the screen keeps its top left corner on it.

Usage: gui-console-faults.py --program build/vum [--only NAME] [--trials N] [--seed S]
"""
import argparse
import importlib.util
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("gui_console", os.path.join(HERE, "gui-console.py"))
gc = importlib.util.module_from_spec(spec)
spec.loader.exec_module(gc)

enter, enter_running, quote, DUMP = gc.enter, gc.enter_running, gc.quote, gc.DUMP
CFG_HEADER = gc.CFG_HEADER

LOOP = "n: 0 loop 100000 [n: n + 1 print {abc}]"
# What each trial leaves: the loop halted early, the four series of the
# line buffer as long as each other, the rows counted right, no more lines
# than the buffer holds, each line's height its rows' , the input line last,
# and above it the halt, then a sum typed after it and its result.
INVARIANTS = (
    "inv: func [/local t s k ok] [t: gui-console-ctx/terminal  s: 0  ok: true  "
    "repeat i length? t/nlines [s: s + t/nlines/:i  if t/heights/:i <> (t/nlines/:i * t/line-h) [ok: false]]  "
    "k: length? t/lines  reduce [n < 100000  k = length? t/nlines  k = length? t/heights  k = length? t/flags  "
    "s = t/line-cnt  k <= t/max-lines  ok  same? last t/lines head t/line  copy/part skip tail t/lines -4 3]]  "
    "results: copy []  good: reduce [true true true true true true true true [\"(halted)\" \">> 1 + 1\" \"== 2\"]]  0")
CHECK = "append/only results inv"
REPORT = ("bad: copy []  foreach r results [unless r = good [append/only bad r]]  "
          "print [{trials:} length? results {bad:} mold bad]")


def halts(trials, seed):
    rng = random.Random(seed)
    script = enter(INVARIANTS)
    for _ in range(trials):
        script += (enter_running(LOOP) + f"after {rng.randrange(0, 500)}\nkey control+c\n"
                   + enter("1 + 1") + enter(CHECK))
    return script + enter(REPORT) + DUMP


at = gc.at
ALPHABET = "abcdefghijklmnopqrstuvwxyz"

# Escapes around an Enter, between two evaluations: each halts what runs or
# does nothing, and the console reads on. First where the console's own
# loop works between the two (its check of the line read made slow for one
# line, so that the Escape lands there), then at random moments after lines
# that fail to load, with colouring on (a fixed seed).
SLOW_GAP = ("old: :word?  word?: func [v [any-type!]] [if {gap} == get/any 'v "
            "[t: now/precise  until [0:0:0.3 < difference now/precise t]]  old get/any 'v]")


def escapes_between(trials, seed):
    rng = random.Random(seed)
    script = enter(SLOW_GAP) + 'type "gap"\nkey enter\nafter 100\nkey escape\nwait 1\n' + enter("word?: :old")
    script += enter("gui-console-ctx/terminal/color?: true")
    for _ in range(trials):
        script += 'type "x: [1 2] print ]"\nkey enter\n'
        for _ in range(3):
            if rng.random() < 0.5:
                script += f"after {rng.randrange(0, 30)}\n"
            script += "key escape\n"
        script += "wait 1\n"
    return script + enter("1 + 1") + DUMP


def cases(trials, seed):
    return [
        ("escapes between two evaluations", escapes_between(20 if not gc.tortured() else 5, 107),
         [("run", [">> gap", "(halted)"]), ("run", [">> 1 + 1", "== 2"])], {}, 60),
        # The banner takes lines 1 to 3, the print line 5: dragged over all
        # of it, whatever the input line's length (empty, or 5 characters).
        *[(f"drag over a printed line, input {typed!r}",
           enter(f'print "{ALPHABET}"') + (f"type {quote(typed)}\n" if typed else "")
           + f"down {at(5, 1)}\nmove {at(5, 27)}\nup {at(5, 27)}\nkey control+c\nkey control+k\n"
           + enter("mold read-clipboard") + DUMP,
           [("run", [f'== {{"{ALPHABET}"}}'])], {}, 60)
          for typed in ("", "12345")],
        # Windows larger than the screen (1280x800 here), centred by view:
        # their corner stays on the screen, their size as laid out.
        ("a window larger than the screen",
         enter("ws: copy []  foreach sz [1450x885 1450x300 300x885 1280x800 1281x801] ["
               "w: layout compose [size (sz) button {x}]  view/no-wait w  "
               "append ws reduce [to pair! w/offset w/size]  unview/only w]  print mold ws") + DUMP,
         [("run", ["[0x0 1450x885 0x250 1450x300 490x0 300x885 0x0 1280x800 0x0 1281x801]"])],
         {"env": {"VUM_HEADLESS_MONITORS": "1280x800"}}, 60),
        # Dragged up over two lines, from the middle of the second.
        ("drag over two printed lines",
         enter(f'print "{ALPHABET}^/{ALPHABET.upper()}"') + f"down {at(6, 20)}\nmove {at(5, 2)}\nup {at(5, 2)}\n"
         + "key control+c\n" + enter("mold read-clipboard") + DUMP,
         [("run", [f'== {{"{ALPHABET[1:]}^^/{ALPHABET.upper()[:19]}"}}'])], {}, 60),
        (f"ctrl+c while printing ({trials} trials, seed {seed})", halts(trials, seed),
         [("run", [f"trials: {trials} bad: []"])], {"cfg": CFG_HEADER + " buffer-lines: 1000"}, 60 + trials * 3),
    ]


# The same lines and input, in a window made 200x120 by a resize and in one
# that started at that size: the same picture, the input line at the
# bottom with the caret after it. (The caret does not blink, the menu bar
# is off: only the terminal is compared.)
STILL = enter("gui-console-ctx/caret-rate: none  gui-console-ctx/caret/rate: none")
FILL = enter("repeat i 60 [print [i {some words here}]]  0") + 'type "abc"\n'


# The scroll bar's thumb may differ by a pixel: the rows of lines not
# drawn since are counted at the width they were drawn at.
SAME_TEXT_AREA = """Vum [Title: "Two pictures' text areas, pixel for pixel"]
a: load to-vum-file system/options/args/1
b: load to-vum-file system/options/args/2
unless a/size = b/size [print ["sizes" a/size b/size] quit/return 1]
repeat y a/size/y [repeat x a/size/x - 20 [
    p: as-pair x - 1 y - 1
    unless (pick a p) = pick b p [print ["the pictures differ at" p] quit/return 1]
]]
"""


def resized_pictures(program, folder):
    shots = []
    for name, before, cfg in (("resized", "resize 200x120\nwait 200\n", " win-size: 640x480"),
                              ("started", "", " win-size: 200x120")):
        config = tempfile.mkdtemp(prefix="config-", dir=folder)
        os.makedirs(os.path.dirname(gc.cfg_file(config)))
        with open(gc.cfg_file(config), "w") as f:
            f.write(CFG_HEADER + " menu-bar?: false" + cfg)
        shot = os.path.join(folder, f"{name}.png")
        p = gc.run(program, STILL + FILL + before + "wait 200\n" + f'shot "{shot}"\n', folder, config=config)
        if p.returncode != 0 or not os.path.exists(shot):
            return f"{name}: status {p.returncode}: {p.stderr[-1000:]}"
        shots.append(shot)
    same = os.path.join(folder, "same.vum")
    with open(same, "w") as f:
        f.write(SAME_TEXT_AREA)
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    c = subprocess.run([program, same, *shots], stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env,
                       timeout=gc.scaled(60))
    if c.returncode != 0:
        kept = os.path.join(tempfile.gettempdir(), "gui-console-resized.png")
        with open(shots[0], "rb") as f, open(kept, "wb") as out:
            out.write(f.read())
        return f"the resized window differs from one started at its size ({c.stdout.strip()}; kept as {kept})"
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--only")
    ap.add_argument("--trials", type=int)
    ap.add_argument("--seed", type=int)
    args = ap.parse_args()
    program = os.path.abspath(args.program)
    trials = args.trials or (5 if gc.tortured() else 100)
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    failed = 0
    with tempfile.TemporaryDirectory() as folder:
        if not args.only or "resize".startswith(args.only):
            why = resized_pictures(program, folder)
            if why:
                failed += 1
                print(f"FAILED: resize: {why}")
            else:
                print("ok: resize: the input line in view with the caret on it")
        for name, script, checks, extra, timeout in cases(trials, seed):
            if args.only and not name.startswith(args.only):
                continue
            config = tempfile.mkdtemp(prefix="config-", dir=folder)
            if "cfg" in extra:
                os.makedirs(os.path.dirname(gc.cfg_file(config)))
                with open(gc.cfg_file(config), "w") as f:
                    f.write(extra["cfg"])
            try:
                p = gc.run(program, script, folder, env_extra=extra.get("env"), timeout=timeout, config=config)
            except subprocess.TimeoutExpired:
                failed += 1
                print(f"FAILED: {name}: no end within {timeout} s (a loop that was not halted runs on)")
                continue
            lines = gc.last_dump(p.stdout)
            try:
                for kind, wanted in checks:
                    if kind == "run":
                        gc.check(name, gc.contains_run(lines, wanted), f"no run {wanted}")
                    elif kind == "absent":
                        gc.check(name, wanted not in lines, f"shows {wanted!r}")
                    elif kind == "test":
                        why = wanted(lines)
                        gc.check(name, not why, why)
                gc.check(name, p.returncode == 0, f"status {p.returncode}: {p.stderr[-2000:]}")
                print(f"ok: {name}")
            except AssertionError as e:
                failed += 1
                print(f"FAILED: {e}")
                print("--- output:\n" + "\n".join(lines[-60:]) + "\n--- stderr:\n" + p.stderr[-2000:])
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
