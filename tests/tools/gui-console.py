#!/usr/bin/env python3
"""The GUI console driven headless by event scripts (VUM_GUI_EVENTS).

Each case is an event script and what its `dump` lines must show: the
terminal's lines, in order, each check a list of lines that must stand in
the dump consecutively (a line ending in "..." matches by its start), or a
function over the dumps and the process. A case may also give a setup
script (a file given to `vum` with `do` through a first typed line).

With --picture PNG it runs one fixed scene instead (by default the banner,
a sum, a result cut to the width, an error, hidden input; with --scene
settings or about that dialog as it opens; with --scene paste a paste of
100,000 characters in one line) and compares the window's back buffer
(`shot`) with the PNG pixel for pixel; --update writes it.

Usage: gui-console.py --program build/vum [--only NAME]
       gui-console.py --program build/vum --picture FILE.png [--scene NAME] [--update]
"""
import argparse
import re
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pass_timeout import scaled  # noqa: E402

BANNER_HELP = "Type HELP for starting information."


CFG_HEADER = 'Vum [Purpose: "Vum Console Configuration File"]'


def cfg_file(config):
    return os.path.join(config, "vum", "Vum-Console", "console-cfg.vum")


def run(program, script, folder, env_extra=None, timeout=60, config=None):
    """Runs the script; the console's settings live in `config` (a fresh
    folder under `folder` when not given), its cache beside them."""
    path = os.path.join(folder, "events.txt")
    with open(path, "w") as f:
        f.write(script)
    if config is None:
        config = tempfile.mkdtemp(prefix="config-", dir=folder)
    env = dict(os.environ, VUM_DISPLAY="headless", VUM_GUI_EVENTS=path, XDG_CONFIG_HOME=config,
               XDG_CACHE_HOME=os.path.join(folder, "cache"))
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


def paste(code):
    """Pastes a line and runs it."""
    return f"clipboard {quote(code)}\nkey shift+insert\nkey enter\nwait 1\n"


def quote(text):
    return '"' + text.replace("^", "^^").replace('"', '^"') + '"'


CFG_KEYS = ["win-pos", "win-size", "font-name", "font-size", "font-color", "background", "mouse-paste?", "menu-bar?",
            "dark-mode?", "buffer-lines", "history"]


def cfg_pairs(text):
    """The keys of a settings file in their order, each with its value's
    text (the file holds a pair a line)."""
    body = text[text.index("]") + 1:]
    return re.findall(r"^([^\s:]+): (.*)$", body, re.M)


def header_of(text):
    return re.sub(r"\s*([\[\]])\s*", r"\1", text[:text.index("]") + 1])


def saved(keys=None, **values):
    """A check of the saved file: its header, its keys in this order (the
    table's, in any order, when not given) and the values given (key's
    dashes and question mark spelled as _ and _q)."""
    def test(text):
        if header_of(text) != 'Vum[Purpose: "Vum Console Configuration File"]':
            return f"header {header_of(text)!r}"
        pairs = cfg_pairs(text)
        got = [k for k, _ in pairs]
        if (got != keys) if keys else (sorted(got) != sorted(CFG_KEYS)):
            return f"keys {got}"
        for k, v in values.items():
            key = k.replace("_q", "?").replace("_", "-")
            if dict(pairs).get(key) != v:
                return f"{key} is {dict(pairs).get(key)!r}, not {v!r}"
        return None
    return test


def saved_history_without(secrets):
    def test(text):
        got = re.findall(r'"([^"]*)"', dict(cfg_pairs(text)).get("history", ""))
        shown = [h for h in got if any(s in h for s in secrets) and not h.startswith(("x:", "y:", "z:"))]
        return f"history {got}" if shown or any(s in text for s in ('"secret"', '"hush"', '"pri"', '"prin"')) else None
    return test


def saved_history(wanted):
    def test(text):
        got = re.findall(r'"([^"]*)"', dict(cfg_pairs(text)).get("history", ""))
        return None if got == wanted else f"history {got}"
    return test


QUIT = enter("quit")
SHORTCUTS = [("Ctrl + C", "Copy selected text"), ("Ctrl + V", "Paste"), ("Ctrl + X", "Cut selected text"),
             ("Ctrl + A", "Go to beginning of line"), ("Ctrl + E", "Go to end of line"), ("Ctrl + H", "Backspace"),
             ("Ctrl + Z", "Undo"), ("Ctrl + Y", "Redo"), ("Ctrl + L", "Clear screen"), ("Ctrl + K", "Delete line"),
             ("Alt + A", "Select all the text"), ("Alt + O", "Open settings dialog"), ("F12", "Toggle menu bar")]
MENU_SHORTCUTS = "key f10\nkey right\nkey right\nkey down\nkey enter\nwait 1\n"

# Settings files a person may have left, each giving a usable console and
# a file saved right: what is in it, what the console shows, the saved
# value. Off-screen places centre the window; wrong types give the
# default; values of the right type but no use are clamped.
SETTINGS_FILES = [
    ("font-size: 0", "gui-console-ctx/terminal/line-h > 0", "font_size", "6"),
    ("font-size: 1000 win-size: 1900x1000", "gui-console-ctx/font/size = 200", "font_size", "200"),
    ("win-size: 100000x100000", "gui-console-ctx/win/size = 1920x1080", "win_size", "1920x1080"),
    ("win-size: -5x0", "gui-console-ctx/win/size = 100x100", "win_size", "100x100"),
    ("buffer-lines: -5", "gui-console-ctx/terminal/max-lines = 10000", "buffer_lines", "10000"),
    ("win-pos: (5000, 5000)", "gui-console-ctx/win/offset = make point2D! [640 300]", "win_pos", "(640, 300)"),
    ("win-pos: (700, 20) win-size: 500x400", "gui-console-ctx/win/offset = make point2D! [700 20]", "win_pos",
     "(700, 20)"),
    ("background: 1.2.3", "gui-console-ctx/console/color = 1.2.3", "background", "1.2.3"),
    ("background: 1x2", "gui-console-ctx/console/color = 252.252.252", "background", "252.252.252"),
    # Stray values and a repeated key: the pairs around them survive.
    ("stray font-size: 12 7 background: 1.2.3 font-size: 20 win-size:", "gui-console-ctx/font/size = 12",
     "font_size", "12"),
    ("font-size: 12 7 background: 1.2.3 font-size: 20 win-size:", "gui-console-ctx/console/color = 1.2.3",
     "background", "1.2.3"),
]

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
     [("run", ["x", ">> length? gui-console-ctx/terminal/lines", "== 1000", ">> "])],
     {"cfg": CFG_HEADER + " buffer-lines: 1000"}),
    ("cut output",
     enter("system/console/size: 4000x30  print append/dup {} {x} 100001  t: tail gui-console-ctx/terminal/lines "
           " reduce [length? pick t -3  pick t -2  length? pick t -1]") + DUMP,
     [("run", ['== [90000 "..." 10000]', ">> "])]),
    ("broken output",
     enter("system/console/size: 10x30  print append/dup {} {y} 299  print append/dup {} {z} 300") + DUMP,
     [("run", ["y" * 299, "z" * 10, "z" * 10]), ("run", ["z" * 10, ">> "])]),
    # A line printed after a paint counts its own rows, not those of the
    # line the paint drew last (the prompt).
    ("rows of a printed line",
     enter("system/view/platform/redraw gui-console-ctx/console  print append/dup {} {w} 1500  "
           "n: last gui-console-ctx/terminal/nlines  either n * (1 + system/console/size/x) >= 1500 ['whole] [n]")
     + DUMP,
     [("run", ["== whole"])]),
    # A size the session sets that is no pair, or one of fewer than ten
    # columns, is not the console's: output goes on at the window's width,
    # and the result shows.
    ("narrow", enter("system/console/size: 0x30  print append/dup {} {n} 31  system/console/size: 80x30")
     + enter("system/console/size: 9x30  print append/dup {} {m} 31  system/console/size: 80x30")
     + enter('system/console/size: "abc"') + enter("system/console/size: none") + enter("system/console/size: 5")
     + enter("system/console/size: 10x30  print append/dup {} {k} 301  system/console/size: 80x30") + DUMP,
     [("run", ["n" * 31, "== 80x30"]), ("run", ["m" * 31, "== 80x30"]),
      ("run", ['>> system/console/size: "abc"', '== "abc"', ">> system/console/size: none", "== none",
               ">> system/console/size: 5", "== 5"]),
      ("run", ["k" * 10] * 30 + ["k", "== 80x30"])]),
    ("ctrl+l", enter("print {one}") + "type \"abc\"\nkey ctrl+l\n" + DUMP,
     [("last", [">> abc"]), ("absent", "one")]),
    # The ask loop: history, hidden input, completion, Ctrl+K, a prompt
    # after prin, and a window of the user's closed at the prompt.
    ("history", "key enter\n" + enter("1") + enter("1") + enter("2")
     + enter("mold system/console/history") + DUMP,
     [("run", ['== {["mold system/console/history" "2" "1"]}'])]),
    # The debugger's commands leave the history when its run ends.
    ("debugger history", enter("1 + 1") + enter("debug [@stop 3]") + enter("watch x") + enter("c")
     + enter("mold system/console/history") + DUMP,
     [("run", ['== {["mold system/console/history" "debug [@stop 3]" "1 + 1"]}'])]),
    # A history the session set to no block is left aside: the console
    # reads on, and takes the next block it is given.
    ("history not a block", enter("system/console/history: 5") + enter("1 + 1") + "key up\nkey escape\n"
     + enter("system/console/history: none") + enter("2 + 2") + enter("system/console/history: copy []")
     + enter("3 + 3") + enter("mold system/console/history") + DUMP,
     [("run", [">> 1 + 1", "== 2"]), ("run", [">> 2 + 2", "== 4"]),
      ("run", ['== {["mold system/console/history" "3 + 3"]}'])]),
    ("hidden", enter('x: ask/hide "pw: "') + "type \"abc\"\nkey enter\n"
     + enter("reduce [x  length? system/console/history]") + DUMP,
     [("run", ['>> x: ask/hide "pw: "', "pw: ***", '== "abc"']), ("run", ['== ["abc" 2]']), ("absent", "pw: abc")]),
    # Escape at a script's ask, plain or hidden, drops the answer and
    # halts; at the console's own prompt it drops the input.
    ("escape at a script's ask",
     enter('x: ask "q? "') + 'type "half"\nkey escape\nwait 1\n' + enter('y: ask/hide "pw: "')
     + 'type "abc"\nkey escape\nwait 1\n' + 'type "1 +"\nkey escape\nwait 1\n'
     + enter("reduce [value? 'x  value? 'y]") + DUMP,
     [("run", ['>> x: ask "q? "', "q? half", "(halted)"]), ("run", ['>> y: ask/hide "pw: "', "pw: ***", "(halted)"]),
      ("run", [">> 1 +", "(escape)"]), ("run", ["== [false false]"])]),
    # Up and Down at a hidden prompt bring no entry of the history into it.
    ("hidden answer: up and down",
     enter("print {old entry}") + enter('x: ask/hide "pw: "') + 'type "ab"\nkey up\ntype "c"\nkey down\ntype "d"\n'
     + "key enter\nwait 1\n" + enter("x") + DUMP,
     [("run", ['>> x', '== "abcd"'])]),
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
     [("run", ["== [820x400 800x400]"])],
     {"cfg": CFG_HEADER + " menu-bar?: false"}),
    ("zoom", "move 100 100\nwheel control+1\n" + enter("gui-console-ctx/terminal/box/font/size")
     + enter("gui-console-ctx/terminal/box/font/size: 6") + "wheel control+-1\n"
     + enter("gui-console-ctx/terminal/box/font/size") + DUMP,
     [("run", ["== 12"]), ("run", [">> gui-console-ctx/terminal/box/font/size", "== 6"])]),
    # (Typing scrolls back to the input: the rows are counted as the wheel
    # turns.)
    ("wheel", enter("loop 100 [print {x}]  t: gui-console-ctx/terminal  old: :t/scroll  "
                    "t/scroll: func [e] [before: t/top  old e  rows: before - t/top]") + "move 100 100\nwheel 1\n"
     + enter("rows") + DUMP,
     [("run", [">> rows", "== 3"])]),
    # The caret, made red and steady, is not drawn while the wheel has put
    # the input below the view, and is drawn again once it is back: the
    # window's pixels hold a red one or none.
    ("caret out of view", enter("c: gui-console-ctx  c/caret-rate: c/caret/rate: none  "
                                "c/caret-clr: c/caret/color: 255.0.0  loop 100 [print {x}]")
     + 'shot "caret-1.png"\nmove 100 100\nwheel 1\nwait 1\nshot "caret-2.png"\nwheel -1\nwait 1\n'
     + 'shot "caret-3.png"\n'
     + enter("collect [foreach f [%caret-1.png %caret-2.png %caret-3.png] "
             "[i: load f  keep to logic! find/skip i/rgb #{FF0000} 3]]") + DUMP,
     [("run", ["== [true false true]"])]),
    # The caret's window is made with the accelerated option the backend
    # reads.
    ("caret accelerated", enter("c: gui-console-ctx  reduce [select c/caret/options quote accelerated:  "
                                "second gui-test/native-style c/caret/state/1]") + DUMP,
     [("run", ["== [true 524288]"])]),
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
    # An error raised inside the environment's own functions is shown near
    # the typed expression that called them; an unclosed block names its line.
    ("error near typed code", enter("do %no-such-file.vum") + enter("try [do %no-such-file.vum]") + DUMP,
     [("run", ["*** Where: read", "*** Near : do %no-such-file.vum", "", ">> try [do %no-such-file.vum]"]),
      ("run", ["*** Where: read", "*** Near : do %no-such-file.vum", "", ">> "])]),
    ("actor error", enter("gui-console-ctx/console/actors/on-wheel: func [f e] [1 / 0]") + "move 100 100\nwheel 1\nwait 1\n"
     + enter("1 + 1") + DUMP,
     [("run", ["*** Math Error: attempt to divide by zero"]), ("run", [">> 1 + 1", "== 2"])]),
    # Editing the input: each row is what is typed and keyed before Enter,
    # and the result it must give.
    *[(f"editing {n}", DUMP + "".join(keys) + "key enter\nwait 1\n" + DUMP, [("run", [shown, result])])
      for n, (keys, shown, result) in enumerate([
          # A word deleted, then typing goes on where it was.
          (['type "1 + 22"\n', "key control+backspace\n", 'type "3"\n'], ">> 1 + 3", "== 4"),
          # Ctrl+H is Backspace: one character.
          (['type "1 + 22"\n', "key control+h\n"], ">> 1 + 2", "== 3"),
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
    # Keys typed while pasted lines run (handed to the console by the loop
    # that `wait` runs) are kept, in order, for the input after the last
    # pasted line: a line typed with its Enter runs, one without waits.
    ("keys typed while pasted lines run",
     DUMP + 'clipboard "' + "^/".join(["wait 0.05"] * 20) + '^/"\nkey shift+insert\n'
     + 'type "print 42"\nkey enter\ntype "7 *"\nwait 1\ntype " 6"\nkey enter\nwait 1\n'
     + enter("copy/part next system/console/history 2") + DUMP,
     [("run", [">> wait 0.05", "== none", ">> print 42", "42", ">> 7 * 6", "== 42"]),
      ("run", ['== ["7 * 6" "print 42"]'])]),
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

# Pastes made while pasted lines run: the first pasted line runs until
# the script's last copy reaches the clipboard, and the lines before that
# copy come at the checks made meanwhile, each paste key with its own text
# on the clipboard and another text copied after it before any ask takes
# the key. Each paste keeps the text it found, queued behind the pasted
# lines in order with what is typed, each line evaluated once: after the
# last piece that waits in the input, at an open block's cue, at a
# script's hidden ask, after an Escape that halts the first line, and from
# the right button in the mouse-paste mode (pressed, and the clipboard
# changed around it, by the first line itself, which then runs half a
# second by the clock: what the engine does before the line runs has
# checks of its own, which may come first when the program runs slowly).
COPIED = 'clipboard "99^/"\n'
UNTIL_COPIED = "until [{99^^/} = read-clipboard]"
SHOWN = ">> until [{99^/} = read-clipboard]"
SLOW = "t: now/precise  until [0:0:0.5 < difference now/precise t]"
CASES += [
    (f"paste while pasted lines run: {name}",
     DUMP + f'clipboard "{pasted}"\nkey shift+insert\n' + meanwhile
     + "wait 1\n" + "".join(enter(code) for code in then) + DUMP, checks, extra)
    for name, pasted, meanwhile, then, checks, extra in [
        ("two pastes behind a waiting piece", f"{UNTIL_COPIED}^/1 + 1^/10",
         'clipboard "0 + 2^/3 + 3^/"\nkey shift+insert\ntype " "\nclipboard "4 + 4^/"\nkey control+v\n' + COPIED,
         ["copy/part next system/console/history 4"],
         [("run", [SHOWN, "== true", ">> 1 + 1", "== 2", ">> 100 + 2", "== 102", ">> 3 + 3", "== 6",
                   ">>  4 + 4", "== 8", ">> copy/part next system/console/history 4"]),
          ("run", ['== [" 4 + 4" "3 + 3" "100 + 2" "1 + 1"]'])], {}),
        ("an open block", f"{UNTIL_COPIED}^/[1^/", 'clipboard "2]^/"\nkey shift+insert\n' + COPIED, [],
         [("run", [SHOWN, "== true", ">> [1", "[    2]", "== [1", "2]", ">> "])], {}),
        ("a script's hidden ask", f"{UNTIL_COPIED}^/x: ask/hide {{pw: }}^/",
         'clipboard "42^/"\nkey shift+insert\n' + COPIED, ['find system/console/history "42"'],
         [("run", [">> x: ask/hide {pw: }", "pw: **", '== "42"', '>> find system/console/history "42"', "== none"])],
         {}),
        ("an Escape meanwhile", "until [false]^/5",
         'type " + "\nclipboard "1^/"\nkey control+v\n' + COPIED + "key escape\n", [],
         [("run", [">> until [false]", "(halted)", ">> 5 + 1", "== 6", ">> "])], {}),
        ("the right button",
         f"write-clipboard {{6^^/}}  gui-test/mouse/queue 'alt-click 100x100  {SLOW}  write-clipboard {{99^^/}}^/7 * ",
         "", [], [("run", [">> 7 * 6", "== 42", ">> "])], {"cfg": CFG_HEADER + " mouse-paste?: true"}),
    ]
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

CASES += [
    (f"settings: {text}", enter(f"1 + 1  {probe}") + DUMP + QUIT,
     [("run", ["== true"]), ("cfg", saved(**{key: value}))],
     {"cfg": CFG_HEADER + " " + text})
    for text, probe, key, value in SETTINGS_FILES
]

# Prints, each time it changes, what a dialog titled Settings or About
# shows (texts, and a check box's state and whether it is enabled): the
# console's own timer keeps running while a modal dialog waits.
SPY = enter("texts: func [f /local out] [out: copy [] foreach g f/pane [if string? g/text [append out g/text] "
            "if g/type = 'check [append out reduce [g/data g/enabled?]] if block? g/pane [append out texts g]] out]  "
            "seen: none  a: gui-console-ctx/console/actors  old: :a/on-time  a/on-time: func [f e] [foreach w head "
            "system/view/screens/1/pane [if find [{Settings} {About}] w/text [if seen <> t: texts w "
            "[print mold seen: t]]] old f e]")
SETTINGS = "key alt+o\nwait 300\n"
STYLES = "reduce collect [foreach w [set-word! datatype! tuple! comment!] [keep first select gui-console-ctx/terminal/theme w]]"
ABOUT = "key f10\nkey right\nkey right\nkey down\nkey down\nkey enter\nwait 300\n"
# Where the dialog's parts are, in its client area.
DARK_BLUE_BOX = "56 40"
BUFFER_FIELD = "258 185"
OK = "130 271"
CANCEL = "203 271"
CLOSE = "180 310"


def dialog(values):
    return "[" + " ".join(values) + "]"


CASES += [
    # A colour box applies at once and fills the field; Cancel keeps the
    # colour shown but not in the settings; the terminal takes the keys
    # again. There is no dark mode here: its box is disabled.
    # The input's styles keep their default colours on the light default
    # background; on a dark one, from the settings file or chosen in the
    # dialog, those that would not stand out are drawn lighter (a contrast
    # of at least 3 to 1).
    ("settings: styles on a dark background",
     enter(STYLES) + SETTINGS + f"click {DARK_BLUE_BOX}\nwait 300\nclick {OK}\nwait 100\n" + enter(STYLES) + DUMP,
     [("run", [">> " + STYLES, "== [0.0.255 0.222.0 0.0.0 128.128.128]"]),
      ("run", [">> " + STYLES, "== [127.127.255 0.222.0 127.127.127 128.128.128]", ">> "])]),
    ("settings: styles on a dark background from the file", enter(STYLES) + DUMP,
     [("run", [">> " + STYLES, "== [127.127.255 0.222.0 127.127.127 128.128.128]"])],
     {"cfg": CFG_HEADER + " background: 0.43.54"}),
    ("settings dialog: Cancel",
     SPY + SETTINGS + f"click {DARK_BLUE_BOX}\nwait 300\nclick {CANCEL}\nwait 100\n"
     + enter("reduce [gui-console-ctx/console/color gui-console-ctx/cfg/background]") + DUMP,
     [("run", [dialog(['"Background color"', '"252.252.252"', '"Font color"', '"0.0.0"', '"Mouse Copy&Paste"',
                       "false", "true", '"Buffer Lines:"', '"10000"', '"Dark Mode"', "none", "false", '"OK"',
                       '"Cancel"'])]),
      ("run", [dialog(['"Background color"', '"0.43.54"', '"Font color"', '"0.0.0"', '"Mouse Copy&Paste"',
                       "false", "true", '"Buffer Lines:"', '"10000"', '"Dark Mode"', "none", "false", '"OK"',
                       '"Cancel"'])]),
      ("run", ["== [0.43.54 252.252.252]"])]),
    # OK with a smaller buffer keeps the newest lines, the input line last
    # among them, and no more from then on; a zoom keeps the background.
    ("settings dialog: OK",
     enter("repeat i 2000 [print i]") + SETTINGS
     + f"click {DARK_BLUE_BOX}\nwait 100\nclick {BUFFER_FIELD}\nkey end\n" + "key backspace\n" * 5
     + f"type \"500\"\nwait 10\nclick {OK}\nwait 100\n"
     + enter("t: gui-console-ctx/terminal  c: gui-console-ctx/cfg  "
             "reduce [t/max-lines c/buffer-lines length? t/lines first t/lines c/background]")
     + enter("loop 100 [print {y}]  length? t/lines")
     + "move 100 100\nwheel control+1\n" + enter("reduce [gui-console-ctx/console/color t/background]") + DUMP
     + QUIT,
     [("run", ['== [500 500 500 "1502" 0.43.54]']), ("run", ["== 500"]), ("run", ["== [0.43.54 0.43.54]"]),
      ("cfg", saved(buffer_lines="500", background="0.43.54"))]),
    # Every colour box shows the colour the settings dialog lists for it,
    # read from the dialog's picture at each box's middle, in layout order.
    ("settings dialog: colour boxes",
     enter("at: func [f /local p] [p: f/offset  while [all [object? f/parent f/parent/type <> 'window]] "
           "[f: f/parent  p: p + f/offset] as-pair 10 + to-integer p/x 10 + to-integer p/y]  "
           "boxes: func [f img /local out] [out: copy [] foreach g f/pane [if g/type = 'base "
           "[append out pick img at g] if block? g/pane [append out boxes g img]] out]  "
           "done: false  a: gui-console-ctx/console/actors  old: :a/on-time  a/on-time: func [f e] "
           "[foreach w head system/view/screens/1/pane [if all [not done w/text = {Settings}] "
           "[done: true  print mold boxes w gui-test/image w/state/1]] old f e]")
     + SETTINGS + f"click {CANCEL}\nwait 100\n" + DUMP,
     [("run", ["[" + " ".join(c + ".0" for c in [
         "0.0.0", "0.43.54", "7.54.66", "41.57.85", "238.232.213", "253.246.227", "255.255.255",
         "185.128.0", "203.75.22", "220.50.47", "211.54.130", "108.113.196", "38.139.210", "42.161.152",
         "133.153.0", "130.187.130", "0.0.0", "101.123.131", "131.148.150", "147.161.161", "255.255.255"]) + "]"])]),
    ("about box",
     SPY + ABOUT + f"click {CLOSE}\nwait 100\n" + enter("same? gui-console-ctx/win/selected gui-console-ctx/console")
     + DUMP,
     [("run", ['["Vum Programming Language" "Build 0.1.0 - ...']), ("run", ["== true"])]),
    ("settings: first start",
     enter("w: gui-console-ctx/win  f: gui-console-ctx/font  reduce [w/offset w/size gui-test/font-family f/name]")
     + enter("reduce [f/size f/color gui-console-ctx/console/color gui-console-ctx/terminal/max-lines]")
     + enter("exists? gui-console-ctx/cfg-dir") + DUMP + QUIT,
     [("run", ['== [(200, 200) 640x480 "DejaVu Sans Mono"]']), ("run", ["== [11 0.0.0 252.252.252 10000]"]),
      ("run", ["== true"]),
      ("cfg", saved(CFG_KEYS, win_pos="(200, 200)", win_size="640x480", font_name='"Consolas"', font_size="11",
                    font_color="0.0.0", background="252.252.252", mouse_paste_q="false", menu_bar_q="true",
                    dark_mode_q="no", buffer_lines="10000"))]),
    # A string where a number belongs gives the default; a key the console
    # does not know is kept; the missing ones follow, the buffer's and the
    # history last.
    ("settings: wrong type and unknown key", enter("reduce [gui-console-ctx/font/size gui-console-ctx/win/size]")
     + DUMP + QUIT,
     [("run", ["== [11 700x500]"]),
      ("cfg", saved(["font-size", "foo", "win-size"] + [k for k in CFG_KEYS if k not in ("font-size", "win-size")],
                    font_size="11", foo="1", win_size="700x500"))],
     {"cfg": CFG_HEADER + ' font-size: "big" foo: 1 win-size: 700x500'}),
    ("settings: history not strings", enter("1 + 1") + DUMP + QUIT,
     [("run", ["== 2"]), ("cfg", saved_history(["quit", "1 + 1", "a", "c"]))],
     {"cfg": CFG_HEADER + ' history: [1 "a" [b] "c"]'}),
    ("settings: no header", enter("gui-console-ctx/font/size") + DUMP + QUIT,
     [("run", ["== 11"]), ("cfg", saved(font_size="11"))],
     {"cfg": "font-size: 20"}),
    ("settings: malformed", enter("gui-console-ctx/font/size") + DUMP + QUIT,
     [("run", ["== 11"]), ("cfg", saved(font_size="11"))],
     {"cfg": CFG_HEADER + " font-size: 20 x: [1 2"}),
    ("settings: negative place saved as 0",
     enter("gui-console-ctx/win/offset: make point2D! [-50 30]  gui-console-ctx/win/offset/y") + DUMP + QUIT,
     [("run", ["== 30.0"]), ("cfg", saved(win_pos="(0, 30)"))]),
    ("settings: newest 100 inputs", "".join(enter(f"{i}") for i in range(150)) + QUIT,
     [("cfg", saved_history(["quit"] + [str(i) for i in range(149, 50, -1)]))]),
    # The window as the user left it: moved, then closed by its close box.
    ("settings: close box saves", enter("gui-console-ctx/win/offset") + DUMP + QUIT,
     [("run", ["== (300, 250)"]), ("cfg", saved(win_pos="(300, 250)"))],
     {"before": enter("gui-test/manage/to gui-console-ctx/win/state/1 'move 300x250") + "close\n"}),
    ("settings: File > Quit saves",
     enter("gui-console-ctx/win/offset: make point2D! [333 222]") + "key f10\nkey down\nkey down\nkey enter\nwait 1\n",
     [("status", 0), ("cfg", saved(win_pos="(333, 222)"))]),
    ("settings: folder not made",
     enter("c: gui-console-ctx  c/cfg-dir: %/proc/no/such/  c/cfg-path: %/proc/no/such/c.vum  1 + 1") + DUMP + enter("quit/return 3"),
     [("run", ["== 2"]), ("status", 3),
      ("stderr", "The console's settings were not saved to /proc/no/such/c.vum")]),
    # File > Run... and Options > Choose Font... through the requesters
    # (answered as a person would); a cancelled requester changes nothing.
    ("File > Run...",
     enter("write %run-me.vum {Vum [] print {ran it}}  gui-test/answer reduce ['files what-dir %run-me.vum]")
     + "key f10\nkey down\nkey enter\nwait 1\n" + DUMP,
     [("run", [">> do %...", "ran it", ">> "])]),
    ("Options > Choose Font...",
     enter('gui-test/answer [font "DejaVu Sans Mono" 14 []]') + "key f10\nkey right\nkey down\nkey enter\nwait 1\n"
     + enter("gui-test/answer [cancel]") + "key f10\nkey right\nkey down\nkey enter\nwait 1\n"
     + enter("reduce [gui-console-ctx/font/size gui-console-ctx/console/font/size gui-console-ctx/font/name]")
     + DUMP + QUIT,
     [("run", ['== [14 14 "DejaVu Sans Mono"]']), ("cfg", saved(font_size="14", font_name='"DejaVu Sans Mono"'))]),
    ("shortcuts", MENU_SHORTCUTS + DUMP,
     [("run", [">> ", ""] + [f"\t\t{k:<15}{d}" for k, d in SHORTCUTS] + ["\t\t", ">> "])]),
    ("f12", "key f12\n" + enter("reduce [none? gui-console-ctx/win/menu  gui-console-ctx/cfg/menu-bar?]")
     + "key f12\n" + enter("reduce [none? gui-console-ctx/win/menu  gui-console-ctx/cfg/menu-bar?]") + DUMP,
     [("run", ["== [true false]"]), ("run", ["== [false true]"])]),
    ("font colour and caret",
     enter("c: gui-console-ctx  c/set-font-color 255.0.0  a: c/caret-clr  c/set-font-color 255.0.0.128  "
           "reduce [a c/caret-clr c/caret/color c/terminal/foreground c/console/font/color]") + DUMP,
     [("run", ["== [255.0.0.1 255.0.0.1 255.0.0.1 255.0.0.128 255.0.0.128]"])]),
    # A right click on the terminal: its context menu (the third item under
    # the separator picked by keys), or none with mouse copy and paste on.
] + [
    (f"right click, mouse-paste? {flag}",
     enter("log: copy []  a: gui-console-ctx/console/actors  a/on-menu: func [f e] [append log e/picked]  "
           "gui-test/mouse/queue 'alt-click 100x100  gui-test/key [down down down enter]  log") + DUMP,
     [("run", [f"== {picked}"])],
     {"cfg": CFG_HEADER + f" mouse-paste?: {flag}"})
    for flag, picked in (("false", "[select-all]"), ("true", "[]"))
] + [
    ("mouse paste", enter("reduce [gui-console-ctx/console/menu  gui-console-ctx/cfg/mouse-paste?]") + DUMP,
     [("run", ["== [none true]"])],
     {"cfg": CFG_HEADER + " mouse-paste?: true"}),
    # With mouse copy and paste on, a right click with no selection pastes
    # into the input the prompt then waits with.
    ("right click pastes", 'clipboard "6 * 7"\n' + enter("gui-test/mouse/queue 'alt-click 100x100  0")
     + "wait 1\nkey enter\n" + DUMP,
     [("run", [">> 6 * 7", "== 42"])],
     {"cfg": CFG_HEADER + " mouse-paste?: true"}),
] + [
    # A session redefines a word the console's own code uses: the error
    # that code raises is shown as an evaluation's, the window reads on, a
    # line entered meanwhile runs, and once the word is mended the console
    # is whole again and quits with status 0. (Lines are pasted while the
    # word is broken: typing goes through the terminal's editing, which a
    # broken `+` garbles.)
    (f"redefined {word}",
     enter(breaking) + paste("x: 6 * 7") + paste(mend) + enter("print [x  10 - 3  1 + 1]") + enter("x") + DUMP
     + QUIT,
     [("run", [report]), ("run", [">> print [x  10 - 3  1 + 1]", "42 7 2", ">> x", "== 42", ">> "]),
      ("status", 0)])
    for word, breaking, report, mend in (
        ("+", "+: b2+b:1b1", "*** Script Error: if does not allow url! for its then-blk argument",
         "+: make op! :add"),
        ("-", "-: 5", "*** Script Error: if does not allow integer! for its then-blk argument",
         "-: make op! :subtract"),
        ("print", "print: func [v] [1 / 0]", "*** Math Error: attempt to divide by zero",
         'print: func [v] [prin reduce v  prin #"^/"]'),
    )
] + [
    # Without `append` the console can show nothing more (its lines are
    # appended) nor gather an input; the window still lives and closes
    # with status 0.
    ("redefined append", enter("append: does [1 / 0]") + enter("1 + 2") + DUMP + "close\n",
     [("run", [">> append: does [1 / 0]"]), ("status", 0)]),
]


# The caret made red and steady; `caret-at FILE` tells where a shot shows
# it: `bottom` on the last row of the window, else its top and height, or
# none when it is not drawn.
RED_CARET = enter("c: gui-console-ctx  t: c/terminal  c/caret-rate: c/caret/rate: none  "
                  "c/caret-clr: c/caret/color: 255.0.0  "
                  "caret-at: func [f /local i p x y h w] [i: load f  w: i/size/x  "
                  "unless p: find/skip i/rgb #{FF0000} 3 [return none]  p: ((index? p) - 1) / 3  "
                  "x: p // w  y: to integer! p - x / w  h: 0  "
                  "while [all [(y + h) < i/size/y  #{FF0000} = copy/part skip i/rgb 3 * (y + h * w + x) 3]] [h: h + 1]  "
                  "either all [y + h <= i/size/y  y + (2 * h) > i/size/y] ['bottom] [reduce [y h]]]")
CHOOSE_FONT = "key f10\nkey right\nkey down\nkey enter\nwait 100\n"
SHORTCUTS_MENU = "key f10\nkey right\nkey right\nkey down\nkey enter\nwait 100\n"
SECRET_GONE = ("foreach s [{secret} {pri} {prin} {hush}] [if any [find read-clipboard s  "
               "find system/console/history s] [print [s {leaked}]]]")
CASES += [
    # A hidden answer stays hidden whatever the keys: Ctrl+L draws it as
    # stars again, Tab completes nothing in it, a selection of all copies
    # stars; none of them reaches the history, the clipboard or the file.
    ("hidden answer: ctrl+l, tab, select all",
     enter('x: ask/hide "pw: "  0') + 'type "secret"\nkey control+l\nwait 1\n' + DUMP + "key enter\nwait 1\n"
     + enter('y: ask/hide "pw: "  0') + 'type "pri"\nkey tab\nkey enter\nwait 1\n'
     + enter('z: ask/hide "pw: "  0') + 'type "hush"\nkey alt+a\nkey control+c\nkey enter\nwait 1\n'
     + enter(SECRET_GONE + "  reduce [x y z]") + DUMP + QUIT,
     [("run", ["pw: ******"]), ("run", ["pw: ***", '== 0']), ('run', ['== ["secret" "pri" "hush"]']),
      ("absent", "pw: secret"), ("absent", "pw: prin"), ("absent", "secret leaked"), ("absent", "hush leaked"),
      ("absent", "pri leaked"), ("absent", "prin leaked"), ("cfg", saved_history_without(["secret", "pri", "hush"]))]),
    # Help > Keyboard Shortcuts prints the list and runs nothing: what is
    # typed waits at a prompt under it, a hidden answer too.
    ("shortcuts keep the input",
     enter("done: none") + 'type "done: 1"\n' + SHORTCUTS_MENU + "key enter\nwait 1\n"
     + enter('p: ask/hide "pw: "') + 'type "abc"\n' + SHORTCUTS_MENU + 'type "d"\nkey enter\nwait 1\n'
     + enter("reduce [done p]") + DUMP,
     [("run", ["\t\t" + f"{'F12':<15}Toggle menu bar", "\t\t", ">> done: 1", "== 1"]),
      ("run", ["\t\t" + f"{'F12':<15}Toggle menu bar", "\t\t", "pw: ****"]), ("run", ['== [1 "abcd"]'])]),
    # A console size of the wrong type: the output goes on, the result shows
    # (cut to the window's width), and the next prompt has the face's size.
    ("size of a wrong type",
     enter("system/console/size: 100") + enter('print "after"') + enter('system/console/size: none  print "same line"')
     + enter("pair? system/console/size") + enter("system/console/size: 10x30  print append/dup {} {z} 300")
     + enter("1 + 1") + DUMP,
     [("run", [">> system/console/size: 100", "== 100"]), ("run", ['>> print "after"', "after"]),
      ("run", ["same line"]), ("run", [">> pair? system/console/size", "== true"]),
      ("run", ["z" * 10] * 30 + [">> 1 + 1", "== 2"])]),
    # A drag back to where it began selects nothing, and Ctrl+C then copies
    # nothing (not the input).
    ("drag back copies nothing",
     THREE + 'clipboard "before"\ntype "12"\n' + f"down {at(5, 3)}\nmove {at(6, 3)}\nmove {at(5, 3)}\nup {at(5, 3)}\n"
     + "key control+c\nkey control+k\n" + enter("read-clipboard") + DUMP,
     [("run", ['== "before"'])]),
    # A completion is one edit: Ctrl+Z takes it away, then each typed
    # character in turn.
    ("completion undone", enter("zzqfoo: 5") + 'type "zzqf"\nkey tab\n' + "key control+z\n" * 3
     + 'type "qfoo"\nkey enter\nwait 1\n' + DUMP,
     [("run", [">> zzqfoo", "== 5"])]),
    # After a change of font, by the font requester or by the wheel, the
    # last page is laid out again with the input line on the window's last
    # row; after a long input shrinks (undone, or selected and deleted) the
    # input line is in view. The font chosen keeps the colours chosen in
    # the settings (white on black here).
    ("the view after a font change or a shrinking input",
     "key alt+o\nwait 300\nclick 212 140\nwait 10\nclick 33 40\nwait 10\nclick 130 271\nwait 100\n"
     + RED_CARET + enter("repeat i 2000 [print i]  gui-test/answer [font {DejaVu Sans Mono} 14 []]")
     + CHOOSE_FONT + 'type "1"\nwait 100\nshot "font-14.png"\nkey backspace\n'
     + enter("gui-test/answer [font {DejaVu Sans Mono} 11 []]") + CHOOSE_FONT
     + 'type "1"\nwait 100\nshot "font-11.png"\n'
     + "move 100 100\nwheel control+1\nwheel control+1\nwait 100\nshot \"zoom-in.png\"\n"
     + "wheel control+-1\nwheel control+-1\nwheel control+-1\nwait 100\nshot \"zoom-out.png\"\nkey backspace\n"
     + f'clipboard "{"abcdefghij" * 800}"\nkey control+v\nwait 100\nkey control+z\nwait 100\nshot "undone.png"\n'
     + "key control+v\nwait 100\nkey shift+home\nkey delete\nwait 100\nshot \"deleted.png\"\n"
     + 'key control+l\nkey control+v\nwait 100\nkey control+z\nwait 100\nshot "cleared.png"\n'
     + enter("reduce [t/foreground c/console/font/color t/background]")
     + enter("collect [foreach f [%font-14.png %font-11.png %zoom-in.png %zoom-out.png %undone.png %deleted.png] "
             "[keep caret-at f]]") + enter("r: caret-at %cleared.png  i: load %cleared.png  all [block? r  r/1 = (i/size/y - c/console/size/y)]")
     + DUMP,
     [("run", ["== [255.255.255 255.255.255 0.0.0]"]), ("run", ["== [bottom bottom bottom bottom bottom bottom]"]),
      ("run", ["== true"])]),
    # A line wrapped inside a word shows only its characters: its first row
    # is drawn as the same characters are alone on a line (no hyphen).
    ("no hyphen at a break",
     enter("t: gui-console-ctx/terminal  L: append/dup copy {} {abcdefghij} 20  "
           "b: make face! [type: 'rich-text  size: t/box/size  text: L  font: t/box/font]  k: 1  "
           "while [all [k < 200  p: caret-to-offset b k + 1  0 = p/y]] [k: k + 1]  w: does [print L  print copy/part L k]  k")
     + 'key control+l\ntype "w"\nkey enter\nwait 100\nshot "wrapped.png"\n'
     # (The rows' middle thirds: the rows above reach into their tops.)
     + enter("i: load %wrapped.png  y0: i/size/y - gui-console-ctx/console/size/y + t/line-h  "
             "y1: y0 + (3 * t/line-h)  d: 0  h: to integer! t/line-h / 3  repeat y h [repeat x t/box/size/x "
             "[unless (pick i as-pair x - 1 y0 + h + y) = pick i as-pair x - 1 y1 + h + y [d: d + 1]]]  "
             "d = 0") + DUMP,
     [("run", [">> w", "abcdefghij..."]), ("run", ["== true"])]),
]

PICTURE_SCRIPT = (enter("1 + 2") + enter("append/dup {} {ab} 100") + enter("1 / 0")
                  + enter('x: ask/hide "pw: "') + "type \"abc\"\nwait 1\nshot \"{shot}\"\nkey enter\n")
# The dialogs as they open; the about box's build line made the same at
# every build.
SCENES = {
    "console": PICTURE_SCRIPT,
    "settings": SETTINGS + "shot \"{shot}\"\n",
    "about": enter("system/build/date: 1-Jan-2026/12:00  system/version: 0.1.0") + ABOUT + "shot \"{shot}\"\n",
}

# A paste of 100,000 characters in one line: the window shows the end of
# the wrapped input line with the caret after it.
PASTE_PICTURE_SCRIPT = (enter("1 + 2") + f'clipboard "{BIG}"\nkey shift+insert\nwait 1\nshot "{{shot}}"\n')

SCENES["paste"] = PASTE_PICTURE_SCRIPT

SAME_PICTURE = """Vum [Title: "Two pictures, pixel for pixel"]
a: load to-vum-file system/options/args/1
b: load to-vum-file system/options/args/2
unless a = b [print ["the pictures differ:" a/size b/size] quit/return 1]
"""


def picture(program, golden, update, scene="console"):
    with tempfile.TemporaryDirectory() as folder:
        shot = os.path.join(folder, "console.png")
        p = run(program, SCENES[scene].replace("{shot}", shot), folder)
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
                 "settings: first start", "settings: wrong type and unknown key", "shortcuts",
                 "actor error", "editing 0", "editing 16", "paste lines", "hidden copy", "drag up", "click",
                 "paste while pasted lines run: two pastes behind a waiting piece", "redefined +"}


def tortured():
    return os.environ.get("VUM_GC_TORTURE", "0") not in ("", "0")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--only")
    ap.add_argument("--picture")
    ap.add_argument("--update", action="store_true")
    ap.add_argument("--scene", choices=sorted(SCENES), default="console")
    args = ap.parse_args()
    program = os.path.abspath(args.program)
    if args.picture:
        return picture(program, args.picture, args.update, args.scene)
    failed = 0
    with tempfile.TemporaryDirectory() as folder:
        for case in CASES:
            name, script, checks = case[:3]
            extra = case[3] if len(case) > 3 else {}
            if args.only and args.only != name:
                continue
            if tortured() and not args.only and name not in TORTURE_CASES:
                continue
            config = tempfile.mkdtemp(prefix="config-", dir=folder)
            if "cfg" in extra:
                os.makedirs(os.path.dirname(cfg_file(config)))
                with open(cfg_file(config), "w") as f:
                    f.write(extra["cfg"])
            if "before" in extra:
                run(program, extra["before"], folder, config=config)
            p = run(program, script, folder, config=config)
            lines = last_dump(p.stdout)
            saved = None
            if os.path.exists(cfg_file(config)):
                with open(cfg_file(config)) as f:
                    saved = f.read()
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
                    elif kind == "cfg":
                        check(name, saved is not None, "no settings file was written")
                        why = c[1](saved)
                        check(name, not why, f"the settings file: {why}\n{saved}")
                    elif kind == "stderr":
                        check(name, c[1] in p.stderr, f"no {c[1]!r} in the errors")
                if not any(c[0] == "status" for c in checks):
                    check(name, p.returncode == 0, f"status {p.returncode}: {p.stderr[-2000:]}")
                print(f"ok: {name}")
            except AssertionError as e:
                failed += 1
                print(f"FAILED: {e}")
                print("--- output:\n" + p.stdout[-4000:] + "\n--- stderr:\n" + p.stderr[-2000:])
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
