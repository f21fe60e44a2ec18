#!/usr/bin/env python3
"""The GUI console driven headless by event scripts (VUM_GUI_EVENTS).

Each case is an event script and what its `dump` lines must show: the
terminal's lines, in order, each check a list of lines that must stand in
the dump consecutively (a line ending in "..." matches by its start), or a
function over the dumps and the process. A case may also give a setup
script (a file given to `vum` with `do` through a first typed line).

With --picture PNG it runs one fixed script instead (by default the banner,
a sum, a result cut to the width, an error, hidden input; with --script
paste a paste of 100,000 characters in one line) and compares the window's
back buffer (`shot`) with the PNG pixel for pixel; --update writes it.

Usage: gui-console.py --program build/vum [--only NAME]
       gui-console.py --program build/vum --picture FILE.png [--script paste] [--update]
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pass_timeout import scaled  # noqa: E402

BANNER_HELP = "Type HELP for starting information."


def run(program, script, folder, env_extra=None, timeout=60):
    path = os.path.join(folder, "events.txt")
    with open(path, "w") as f:
        f.write(script)
    env = dict(os.environ, VUM_DISPLAY="headless", VUM_GUI_EVENTS=path)
    env.pop("DISPLAY", None)
    env.update(env_extra or {})
    p = subprocess.run([program], stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env,
                       timeout=scaled(timeout), cwd=folder)
    return p


def dumps_of(out):
    """The dumps, split at the marker lines the scripts print."""
    return out


def contains_run(lines, wanted):
    for i in range(len(lines) - len(wanted) + 1):
        ok = True
        for a, w in zip(lines[i:], wanted):
            if w.endswith("...") and a.startswith(w[:-3]):
                continue
            if a != w:
                ok = False
                break
        if ok:
            return True
    return False


def last_dump(out):
    """The lines after the last "@dump" marker line (a `type` can't make one,
    so the scripts mark dumps with a printed marker)."""
    lines = out.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return lines


def check(name, cond, why):
    if not cond:
        raise AssertionError(f"{name}: {why}")


def lines_after(lines, marker):
    for i in range(len(lines) - 1, -1, -1):
        if lines[i] == marker:
            return lines[i + 1:]
    return lines


# Lines are fed at the checks made while code runs too: a dump waits for
# the loop (the headless clock stands still while code runs).
DUMP = "wait 1\ndump\n"


def enter(code):
    """Types a line and runs it; the script goes on when the loop waits
    again (Escape or Ctrl+C fed while code runs would halt it)."""
    return f"type {quote(code)}\nkey enter\nwait 1\n"


def enter_running(code):
    """Types a line and runs it; the script's next lines come at the
    checks made while it runs."""
    return f"type {quote(code)}\nkey enter\n"


def quote(text):
    return '"' + text.replace("^", "^^").replace('"', '^"') + '"'


# Each case: name, script, checks. A check is ("run", [lines]) that must
# stand consecutively in the whole output, ("last", [lines]) at the end of
# the output, ("absent", line), ("status", n), or a callable.
CASES = [
    ("banner", DUMP + enter("1 + 2") + DUMP,
     [("run", [BANNER_HELP, "", ">> "]), ("run", [">> 1 + 2", "== 3", ">> "]), ("status", 0)]),
    ("open input", enter("(1 +") + enter("2)") + "type \"[1 2\"\nkey escape\n" + DUMP,
     [("run", [">> (1 +", "(    2)", "== 3", ">> [1 2", "(escape)", ">> "])]),
    # Output: lines joined, the window's capacity, the cut of a huge text
    # (broken into lines no wider than 30 times the width: here wide enough
    # to keep each piece whole), Ctrl+L.
    ("prin joins", enter('prin "a" prin "b" print "c"') + DUMP,
     [("run", ['>> prin "a" prin "b" print "c"', "abc", ">> "])]),
    ("max lines", enter("loop 1500 [print {x}]") + enter("length? gui-console-ctx/terminal/lines") + DUMP,
     [("run", ["x", ">> length? gui-console-ctx/terminal/lines", "== 1000", ">> "])]),
    ("cut output",
     enter("system/console/size: 4000x30  print append/dup {} {x} 100001  t: tail gui-console-ctx/terminal/lines "
           " reduce [length? pick t -3  pick t -2  length? pick t -1]") + DUMP,
     [("run", ['== [90000 "..." 10000]', ">> "])]),
    ("broken output",
     enter("system/console/size: 10x30  print append/dup {} {y} 299  print append/dup {} {z} 300") + DUMP,
     [("run", ["y" * 299, "z" * 10, "z" * 10]), ("run", ["z" * 10, ">> "])]),
    # A console narrower than a column still breaks a long line, by one.
    ("narrow", enter("system/console/size: 0x30  print append/dup {} {n} 31  system/console/size: 80x30") + DUMP,
     [("run", ["n"] * 31 + ["== 80x30"])]),
    ("ctrl+l", enter("print {one}") + "type \"abc\"\nkey ctrl+l\n" + DUMP,
     [("last", [">> abc"]), ("absent", "one")]),
    # The ask loop: history, hidden input, completion, Ctrl+K, a prompt
    # after prin, and a window of the user's closed at the prompt.
    ("history", "key enter\n" + enter("1") + enter("1") + enter("2")
     + enter("mold system/console/history") + DUMP,
     [("run", ['== {["mold system/console/history" "2" "1"]}'])]),
    ("hidden", enter('x: ask/hide "pw: "') + "type \"abc\"\nkey enter\n"
     + enter("reduce [x  length? system/console/history]") + DUMP,
     [("run", ['>> x: ask/hide "pw: "', "pw: ***", '== "abc"']), ("run", ['== ["abc" 2]']), ("absent", "pw: abc")]),
    ("completion", enter("zzqfob: zzqfoo: 1") + "type \"zzqfo\"\nkey tab\n" + DUMP,
     [("last", [">> zzqfob zzqfoo", ">> zzqfo"])]),
    ("ctrl+k", "type \"abc\"\nkey ctrl+k\ntype \"1 + 1\"\nkey enter\n" + DUMP,
     [("run", [">> 1 + 1", "== 2"])]),
    ("prompt after prin", enter('prin "a" ask ">> "') + "type \"b\"\nkey enter\n" + DUMP,
     [("run", ["a>> b"])]),
    ("user window closed at the prompt",
     enter("w: view/no-wait [base 10x10 rate 5 on-time [unview/only face/parent]] "
           "system/view/platform/show-window gui-console-ctx/win/state/1")
     + "type \"1 + \"\nwait 1000\ntype \"4\"\nkey enter\n" + enter("none? w/state") + DUMP,
     [("run", [">> 1 + 4", "== 5", ">> none? w/state", "== true"])]),
    # Sizing: the columns the width holds, zoom by Ctrl+wheel (not below 6
    # points), three rows a wheel notch.
    ("columns", enter("t: gui-console-ctx/terminal  t/char-width: 8.0  t/adjust-console-size 820x400  "
                      "system/console/size/x") + DUMP,
     [("run", ["== 99"])]),
    ("resize", "resize 820x400\n" + enter("reduce [gui-console-ctx/console/size  gui-console-ctx/terminal/box/size]")
     + DUMP,
     [("run", ["== [820x400 800x400]"])]),
    ("zoom", "wheel control+1\n" + enter("gui-console-ctx/terminal/box/font/size")
     + enter("gui-console-ctx/terminal/box/font/size: 6") + "wheel control+-1\n"
     + enter("gui-console-ctx/terminal/box/font/size") + DUMP,
     [("run", ["== 12"]), ("run", [">> gui-console-ctx/terminal/box/font/size", "== 6"])]),
    # (Typing scrolls back to the input: the rows are counted as the wheel
    # turns.)
    ("wheel", enter("loop 100 [print {x}]  t: gui-console-ctx/terminal  old: :t/scroll  "
                    "t/scroll: func [e] [before: t/top  old e  rows: before - t/top]") + "wheel 1\n"
     + enter("rows") + DUMP,
     [("run", [">> rows", "== 3"])]),
    # Forced redraws while code runs, and the checks of input meanwhile.
    ("redraws", enter("gui-test/presents  repeat i 1000 [print i]  n: length? gui-test/presents  "
                      "either all [n > 35  n < 55] ['about-45] [n]") + DUMP,
     [("run", ["1000", "== about-45"])]),
    ("halt", enter_running("forever []") + "key control+c\n" + enter("1 + 1") + DUMP,
     [("run", [">> forever []", "(halted)", ">> 1 + 1", "== 2"])]),
    ("escape halts", enter_running("forever []") + "key escape\n" + enter("1 + 1") + DUMP,
     [("run", [">> forever []", "(halted)", ">> 1 + 1", "== 2"])]),
    ("close", enter_running("forever []") + "close\n", [("status", 0)]),
    # Bad things at the prompt: printing at the stack's end, an actor that
    # raises, text of the systems layer with CR LF line ends.
    ("print at the stack's end", enter("f: func [] [print {.} f]  f") + enter("1 + 1") + DUMP,
     [("run", ["*** Internal Error: stack overflow", "*** Where: print"]), ("run", [">> 1 + 1", "== 2"])]),
    # The console window destroyed while its prompt waits: ask answers
    # "quit" and the program ends, before the script's dump.
    ("console window destroyed",
     enter_running("w: view/no-wait [base 10x10 rate 5 on-time [clear head system/view/screens/1/pane]]")
     + "wait 2000\n" + DUMP,
     [("status", 0), ("absent", ">> ")]),
    ("actor error", enter("gui-console-ctx/console/actors/on-wheel: func [f e] [1 / 0]") + "wheel 1\nwait 1\n"
     + enter("1 + 1") + DUMP,
     [("run", ["*** Math Error: attempt to divide by zero"]), ("run", [">> 1 + 1", "== 2"])]),
    # Editing the input: each row is what is typed and keyed before Enter,
    # and the result it must give.
    *[(f"editing {n}", DUMP + "".join(keys) + "key enter\nwait 1\n" + DUMP, [("run", [shown, result])])
      for n, (keys, shown, result) in enumerate([
          # A word deleted, then typing goes on where it was.
          (['type "1 + 22"\n', "key control+backspace\n", 'type "3"\n'], ">> 1 + 3", "== 4"),
          # Each typed character is its own undo record; redo puts it back.
          (['type "12"\n', "key control+z\n"], ">> 1", "== 1"),
          (['type "12"\n', "key control+z\n", "key control+y\n"], ">> 12", "== 12"),
          (['type "123"\n', "key home\n", "key delete\n"], ">> 23", "== 23"),
          (['type "23"\n', "key control+a\n", 'type "1"\n'], ">> 123", "== 123"),
          (['type "12 34"\n', "key control+backspace\n", "key control+z\n"], ">> 12 34", "== 34"),
          # Undo puts the caret after what it brings back.
          (['type "foo bar"\n', "key control+backspace\n", "key control+z\n", 'type "1"\n'],
           ">> foo bar1", "*** Script Error: foo has no value"),
          # A word before the caret ends at the input's start, never in the
          # prompt (whose space and ">>" would be the rest of that word).
          (['type " 3"\n', "key home\n", "key right\n", "key control+backspace\n", 'type "4"\n'], ">> 43",
           "== 43"),
          (['type " 3"\n', "key home\n", "key right\n", "key control+shift+left\n", 'type "4"\n'], ">> 43",
           "== 43"),
          # Moves at the ends leave the caret; Shift keeps a selection there,
          # a plain move empties it.
          (['type "5"\n', "key control+left\n", "key control+left\n", 'type "1"\n'], ">> 15", "== 15"),
          (['type "5"\n', "key right\n", 'type "6"\n'], ">> 56", "== 56"),
          (['type "56"\n', "key home\n", "key shift+right\n", "key shift+right\n", "key shift+right\n",
            'type "7"\n'], ">> 7", "== 7"),
          (['type "56"\n', "key home\n", "key shift+right\n", "key shift+right\n", "key right\n",
            'type "7"\n'], ">> 567", "== 567"),
          (['type "1 + 2"\n', "key shift+home\n", 'type "x"\n', "key control+z\n", "key control+z\n"],
           ">> 1 + 2", "== 3"),
          (['type "1 + 2"\n', "key shift+home\n", 'type "9"\n'], ">> 9", "== 9"),
          # Forward word deletion, Shift+Delete cuts the selection.
          (['type "12 34"\n', "key home\n", "key control+delete\n"], ">>  34", "== 34"),
          (['type "12 34"\n', "key shift+left\n", "key shift+left\n", "key shift+delete\n", "key shift+insert\n",
            "key shift+insert\n"], ">> 12 3434", "== 3434"),
          # Ctrl+X with nothing selected takes the whole input.
          (['type "77"\n', "key control+x\n", "key control+v\n", "key control+v\n"], ">> 7777", "== 7777"),
      ])],
    # Paste: one line for each ask while more follows, the last piece left
    # to finish; a carriage return before a line feed dropped; each
    # complete line in the history.
    ("paste lines", DUMP + 'clipboard "1 + 1^/2 + 2^M^/3"\nkey shift+insert\n' + DUMP
     + 'type "0"\nkey enter\nwait 1\n' + enter("copy/part next system/console/history 3") + DUMP,
     [("run", [">> 1 + 1", "== 2", ">> 2 + 2", "== 4", ">> 3"]), ("run", [">> 30", "== 30"]),
      ("run", ['== ["30" "2 + 2" "1 + 1"]'])]),
    # Many lines: each evaluated at its own prompt, the window drawn as they
    # go (every 100 lines, a few more around) and the last left in the
    # input.
    ("paste many lines", DUMP + enter("p0: length? gui-test/presents")
     + "clipboard \"" + "^/".join(str(i) for i in range(1, 301)) + "\"\nkey control+v\n"
     + 'key control+a\ntype "p1: length? gui-test/presents  "\nkey end\nkey enter\nwait 1\n'
     + enter("either all [p1 - p0 >= 3  p1 - p0 < 15] ['drawn] [p1 - p0]") + DUMP,
     [("run", [">> 298", "== 298", ">> 299", "== 299"]),
      ("run", ["== 300", ">> either all [p1 - p0 >= 3  p1 - p0 < 15] ['drawn] [p1 - p0]", "== drawn"])]),
    # Lines that all end: each is evaluated, none waits in the input.
    ("paste ended lines", DUMP + 'clipboard "1 + 1^/2 + 2^/"\nkey control+v\n' + DUMP,
     [("last", [">> 1 + 1", "== 2", ">> 2 + 2", "== 4", ">> "])]),
    # A paste replaces the selection; an image inserts nothing, files their
    # molded list.
    ("paste over a selection", DUMP + 'type "1 + 2"\nkey shift+left\nclipboard "40"\nkey control+v\nkey enter\n'
     + DUMP, [("run", [">> 1 + 40", "== 41"])]),
    ("paste an image and files",
     enter("write-clipboard make image! 2x2") + 'type "1"\nkey control+v\nkey enter\nwait 1\n'
     + enter("write-clipboard reduce [%/tmp/a %/tmp/b]") + "key control+v\nkey enter\nwait 1\n" + DUMP,
     [("run", [">> 1", "== 1"]), ("run", [">> [%/tmp/a %/tmp/b]", "== [%/tmp/a %/tmp/b]"])]),
    # Hidden input never reaches the history nor the clipboard: pasted at
    # ask/hide, or copied by Ctrl+C with and without a selection.
    ("hidden paste", enter('x: ask/hide "pw: "') + 'clipboard "secret^/"\nkey control+v\nwait 1\n'
     + enter('reduce [x  find system/console/history "secret"]') + DUMP,
     [("run", ["pw: ******"]), ("run", ['== ["secret" none]'])]),
    ("hidden copy", enter('x: ask/hide "pw: "') + 'clipboard "before"\ntype "secret"\nkey control+c\n'
     + 'key control+x\n' + enter("s2") + enter("c1: read-clipboard") + enter('y: ask/hide "pw: "')
     + 'type "secret"\nkey shift+home\nkey control+c\nkey control+x\nkey enter\nwait 1\n'
     + enter("reduce [x c1 read-clipboard y]") + DUMP,
     [("run", ['== ["s2" "before" "******" ""]']), ("absent", "pw: secret")]),
]

# A single-line paste of any length is one edit: one undo record, rows
# counted without laying it out whole (a line of 30 widths or more wraps
# every width, as output does).
BIG = "".join("abcdefghij"[i % 10] for i in range(100000))
CASES += [
    ("large paste",
     enter("t: gui-console-ctx/terminal  old: :t/press-key  seen: copy []  "
           "t/press-key: func [e] [old e  append/only seen reduce [length? t/line  last t/nlines  length? t/undo-stack]]")
     + f'clipboard "{BIG}"\nkey shift+insert\nkey control+z\nkey control+y\ntype "x"\nkey control+k\n'
     + "key enter\nwait 1\n" + enter("print mold new-line/all copy/part seen 5 false") + DUMP,
     [("run", ["[[100000 1493 2] [0 1 0] [100000 1493 2] [100001 1493 4] [0 1 4]]"])]),
]

# The mouse over the console: rows of 17 pixels from the top, characters
# 9.1 pixels wide after a margin of 3 (the default font). The banner takes
# lines 1 to 3, the input line 4; the print below makes lines 5 to 7 and
# the new prompt line 8.
ROW, COL, MARGIN = 17, 9.1, 3


def at(line, index):
    """The middle of line `line`'s row, at the caret position before
    character `index` (1-based)."""
    return f"{int(MARGIN + COL * (index - 1) + 1)} {ROW * (line - 1) + ROW // 2}"


THREE = enter('print "abcdef^/ghijkl^/mnopqr"')
CASES += [
    # The same selection dragged down and up: the tail of the first line,
    # the second, the head of the third, single line feeds, none at the end.
    *[(f"drag {name}", THREE + f"down {a}\nmove {b}\nup {b}\nkey control+c\n" + enter("mold read-clipboard") + DUMP,
       [("run", ['== {"cdef^^/ghijkl^^/mn"}'])])
      for name, a, b in [("down", at(5, 3), at(7, 3)), ("up", at(7, 3), at(5, 3))]],
    # A drag within the input line: typing replaces it; a drag that starts
    # in the prompt deletes only the input part.
    ("drag in the input", THREE + 'type "12345"\n' + f"down {at(8, 5)}\nmove {at(8, 7)}\nup {at(8, 7)}\n"
     + 'type "9"\nkey enter\n' + DUMP, [("run", [">> 1945", "== 1945"])]),
    ("drag into the prompt", THREE + 'type "12345"\n' + f"down {at(8, 7)}\nmove {at(8, 2)}\nup {at(8, 2)}\n"
     + 'key backspace\nkey enter\n' + DUMP, [("run", [">> 45", "== 45"])]),
    # A selection on an older line is never deleted: typing only empties it.
    ("older selection kept", THREE + 'type "12"\n' + f"down {at(5, 1)}\nmove {at(5, 4)}\nup {at(5, 4)}\n"
     + 'key backspace\ntype "3"\nkey enter\n' + DUMP,
     [("run", [">> 13", "== 13"]), ("run", ["abcdef", "ghijkl"])]),
    # A click puts the caret at the clicked character of the input, before
    # the first typed one on the prompt, and leaves it where it is on an
    # older line; a click selects nothing (Ctrl+C then copies the input,
    # without its prompt).
    ("click", THREE + 'type "12345"\n' + f"click {at(8, 6)}\n" + 'type "x"\n' + f"click {at(8, 2)}\n"
     + 'type "y"\n' + f"click {at(5, 2)}\n" + 'type "z"\nkey control+c\nkey enter\nwait 1\n'
     + enter("mold read-clipboard") + DUMP,
     [("run", [">> yz12x345"]), ("run", ['== {"yz12x345"}'])]),
    # The button held 11 pixels above the face: the view scrolls a row a
    # tick (ten a second) and the selection follows, until the first row.
    ("auto-scroll", enter("loop 100 [print {x}]  t: gui-console-ctx/terminal  tops: copy []  old: :t/on-time  "
                          "t/on-time: does [old  if t/scrolling <> 0 [append tops t/top  "
                          "position: gui-console-ctx/scroller/position]]")
     + f"down {at(5, 1)}\nmove 1 -11\nwait 20000\nup 1 -11\nkey control+c\n"
     + enter("reduce [tops/1 - tops/11  last tops  position  copy/part read-clipboard 8  t/scrolling]")
     + DUMP,
     [("run", ['== [10 1 1 "--== Vum" 0]'])]),
    # The console's face has the all-over flag: every move over it is an
    # over event, with and without a button held, not only the first.
    ("every move", enter("n: 0  gui-console-ctx/console/actors/on-over: func [f e] [n: n + 1]")
     + "move 10 300\nmove 20 300\nmove 30 300\ndown 30 300\nmove 40 300\nmove 50 300\nup 50 300\n"
     + enter("n") + DUMP,
     [("run", [">> n", "== 5"])]),
    # An input method's composition shows in the input at the caret and a
    # newer one replaces it; the next key takes it out before it acts (the
    # final characters come as keys of their own). Ctrl+Q composes here.
    ("composition", enter("t: gui-console-ctx/terminal  op: :t/press-key  texts: [{xy} {xyz}]  "
                          "t/press-key: func [e] [either e/key = #\"^Q\" [gui-test/compose/queue take texts] [op e]]")
     + 'type "12"\nkey left\nkey control+q\n' + DUMP + "key control+q\n" + DUMP
     + 'type "5"\nkey enter\n' + DUMP,
     [("run", [">> 1xy2"]), ("run", [">> 1xyz2"]), ("run", [">> 152", "== 152"])]),
    # Alt+A selects everything; Ctrl+Alt+A and Alt+Shift+A nothing (Ctrl+C
    # then copies the empty input).
    ("select all", THREE + "key alt+a\nkey control+c\n" + enter("c: read-clipboard")
     + "key control+alt+a\nkey control+c\n" + enter("d: read-clipboard") + "key alt+shift+a\nkey control+c\n"
     + enter("reduce [copy/part c 8  not none? find c {^/abcdef^/ghijkl^/mnopqr^/}  d  read-clipboard]")
     + DUMP,
     [("run", ['== ["--== Vum" true "" ""]'])]),
]


PICTURE_SCRIPT = (enter("1 + 2") + enter("append/dup {} {ab} 100") + enter("1 / 0")
                  + enter('x: ask/hide "pw: "') + "type \"abc\"\nwait 1\nshot \"{shot}\"\nkey enter\n")

# A paste of 100,000 characters in one line: the window shows the end of
# the wrapped input line with the caret after it.
PASTE_PICTURE_SCRIPT = (enter("1 + 2") + f'clipboard "{BIG}"\nkey shift+insert\nwait 1\nshot "{{shot}}"\n')

PICTURE_SCRIPTS = {"console": PICTURE_SCRIPT, "paste": PASTE_PICTURE_SCRIPT}

SAME_PICTURE = """Vum [Title: "Two pictures, pixel for pixel"]
a: load to-vum-file system/options/args/1
b: load to-vum-file system/options/args/2
unless a = b [print ["the pictures differ:" a/size b/size] quit/return 1]
"""


def picture(program, golden, update, script="console"):
    with tempfile.TemporaryDirectory() as folder:
        shot = os.path.join(folder, "console.png")
        p = run(program, PICTURE_SCRIPTS[script].replace("{shot}", shot), folder)
        if p.returncode != 0 or not os.path.exists(shot):
            print(f"FAILED: the script gave status {p.returncode}: {p.stderr[-2000:]}")
            return 1
        if update:
            with open(shot, "rb") as f, open(golden, "wb") as out:
                out.write(f.read())
            print(f"wrote {golden}")
            return 0
        same = os.path.join(folder, "same.vum")
        with open(same, "w") as f:
            f.write(SAME_PICTURE)
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        c = subprocess.run([program, same, shot, os.path.abspath(golden)], stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, env=env, timeout=scaled(60))
        if c.returncode != 0:
            kept = os.path.join(tempfile.gettempdir(), "gui-console-shot.png")
            with open(shot, "rb") as f, open(kept, "wb") as out:
                out.write(f.read())
            print(f"FAILED: {c.stdout.strip()} {c.stderr.strip()} (the shot is kept as {kept})")
            return 1
        print("ok: the console's picture")
        return 0


# Under the collector's torture switch every case costs minutes: a torture
# pass runs the cases that go through the print hooks, the ask loop and the
# halts, and leaves the ones that only print more of the same to the others.
TORTURE_CASES = {"banner", "open input", "prin joins", "ctrl+l", "history", "hidden", "completion", "halt",
                 "actor error", "editing 0", "editing 16", "paste lines", "hidden copy", "drag up", "click"}


def tortured():
    return os.environ.get("VUM_GC_TORTURE", "0") not in ("", "0")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--only")
    ap.add_argument("--picture")
    ap.add_argument("--script", choices=sorted(PICTURE_SCRIPTS), default="console")
    ap.add_argument("--update", action="store_true")
    args = ap.parse_args()
    program = os.path.abspath(args.program)
    if args.picture:
        return picture(program, args.picture, args.update, args.script)
    failed = 0
    with tempfile.TemporaryDirectory() as folder:
        for name, script, checks in CASES:
            if args.only and args.only != name:
                continue
            if tortured() and not args.only and name not in TORTURE_CASES:
                continue
            p = run(program, script, folder)
            lines = last_dump(p.stdout)
            try:
                for c in checks:
                    kind = c[0]
                    if kind == "run":
                        check(name, contains_run(lines, c[1]), f"no run {c[1]}")
                    elif kind == "last":
                        check(name, lines[-len(c[1]):] == c[1], f"ends with {lines[-len(c[1]):]}, not {c[1]}")
                    elif kind == "absent":
                        check(name, c[1] not in lines, f"shows {c[1]!r}")
                    elif kind == "status":
                        check(name, p.returncode == c[1], f"status {p.returncode}")
                check(name, p.returncode == 0, f"status {p.returncode}: {p.stderr[-2000:]}")
                print(f"ok: {name}")
            except AssertionError as e:
                failed += 1
                print(f"FAILED: {e}")
                print("--- output:\n" + p.stdout[-4000:] + "\n--- stderr:\n" + p.stderr[-2000:])
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
