#!/usr/bin/env python3
"""The GUI console's speed, headless through event scripts, in one run:

- repaint: a full repaint of a console window showing 50 lines, with
  10,000 lines of scroll-back and highlighting on, beside the C floor
  (vum-bench-text-layout: 50 lines laid out and drawn with Pango and Cairo,
  ten style runs each, a layout per line);
- output: `loop 100000 [print "abc"]` in the window beside the terminal
  console writing to /dev/null;
- cut: `print append/dup "" "x" 10000000` until its cut text and the
  prompt are painted;
- a paste of 100,000 characters in one line, then keys typed after it,
  each until painted, beside the C floor (vum-bench-long-line: that line
  laid out once by Pango, wrapped to the console's text width);
- start-up to the first paint under Xvfb (skipped without Xvfb), with no
  settings file and with one holding 100 history entries, and the same
  two start-ups headless counted in instructions by callgrind (skipped
  without valgrind).

Figures are ratios and times from this one run.

Usage: gui-console-bench.py --program build/vum
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "tools"))
import xvfb  # noqa: E402


def quote(text):
    return '"' + text.replace("^", "^^").replace('"', '^"') + '"'


def gui(program, code, folder, display_env=None):
    """Runs typed code in the console's window; returns what it wrote to
    the file %result.txt."""
    result = os.path.join(folder, "result.txt")
    if os.path.exists(result):
        os.unlink(result)
    script = os.path.join(folder, "events.txt")
    with open(script, "w") as f:
        f.write(f"type {quote(code)}\nkey enter\nwait 1\n")
    env = dict(os.environ, VUM_DISPLAY="headless", VUM_GUI_EVENTS=script, VUM_HEADLESS_MONITORS="1920x1200",
               XDG_CONFIG_HOME=os.path.join(folder, "config"), XDG_CACHE_HOME=os.path.join(folder, "cache"))
    env.pop("DISPLAY", None)
    p = subprocess.run([program], stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env, cwd=folder,
                       timeout=600)
    if not os.path.exists(result):
        raise RuntimeError(f"no result: {p.stdout[-2000:]} {p.stderr[-2000:]}")
    return open(result).read().split()


REPAINT = ("t: gui-console-ctx/terminal  t/max-lines: 10000  t/color?: true  "
           "repeat i 10000 [print rejoin [i {: x: [1 2.5 } mold {text} { 'word %file.txt 10%}]]  "
           "gui-console-ctx/win/size: as-pair 640 50 * t/line-h  wait 0.1  "
           "loop 5 [system/view/platform/redraw gui-console-ctx/console]  "
           "s: now/precise  loop 100 [system/view/platform/redraw gui-console-ctx/console]  "
           "ms: 10 * to float! difference now/precise s  "
           "write %result.txt form reduce [ms  t/page-cnt  length? t/lines]")

OUTPUT_GUI = ("s: now/precise  loop 100000 [print {abc}]  "
              "write %result.txt form to float! difference now/precise s")
OUTPUT_TERMINAL = ('Vum []\ns: now/precise  loop 100000 [print {abc}]  '
                   'write %result.txt form to float! difference now/precise s\n')

CUT = ("s: now/precise  print append/dup {} {x} 10000000  system/view/platform/redraw gui-console-ctx/console  "
       "write %result.txt form to float! difference now/precise s")


SETTINGS_WITH_HISTORY = ('Vum [Purpose: "Vum Console Configuration File"]\n'
                         + "history: [" + " ".join(f'"print {i} * {i}"' for i in range(100)) + "]\n")


def settings(folder, with_file):
    """A settings folder as a start-up finds it: empty, or holding a file
    of 100 history entries (each start-up's save rewrites it)."""
    config = os.path.join(folder, "config-with" if with_file else "config-without")
    shutil.rmtree(config, ignore_errors=True)
    if with_file:
        os.makedirs(os.path.join(config, "vum", "Vum-Console"))
        with open(os.path.join(config, "vum", "Vum-Console", "console-cfg.vum"), "w") as f:
            f.write(SETTINGS_WITH_HISTORY)
    return config

# Each key's time, from press-key's start to its end (its redraw paints
# at once): the paste's, then three typed keys'.
PASTE_CHARS = 100000
PASTE_HOOK = ("t: gui-console-ctx/terminal  old: :t/press-key  ts: copy []  "
              "t/press-key: func [e /local a] [a: now/precise  old e  "
              "append ts 1000 * to float! difference now/precise a  "
              "if 4 = length? ts [write %result.txt form reduce [ts  (length? t/line)  last t/nlines  "
              "gui-console-ctx/console/size/x - 20]]]")


def paste_keys(program, folder):
    result = os.path.join(folder, "result.txt")
    if os.path.exists(result):
        os.unlink(result)
    script = os.path.join(folder, "events.txt")
    big = "".join("abcdefghij"[i % 10] for i in range(PASTE_CHARS))
    with open(script, "w") as f:
        f.write(f"type {quote(PASTE_HOOK)}\nkey enter\nwait 1\n")
        f.write(f'clipboard "{big}"\nkey shift+insert\nwait 1\n')
        for c in "xyz":
            f.write(f'type "{c}"\nwait 1\n')
    env = dict(os.environ, VUM_DISPLAY="headless", VUM_GUI_EVENTS=script,
               XDG_CONFIG_HOME=os.path.join(folder, "config"), XDG_CACHE_HOME=os.path.join(folder, "cache"))
    env.pop("DISPLAY", None)
    p = subprocess.run([program], stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env, cwd=folder,
                       timeout=600)
    if not os.path.exists(result):
        raise RuntimeError(f"no result: {p.stdout[-2000:]} {p.stderr[-2000:]}")
    return open(result).read().split()


def startup(program, folder):
    """The best of five start-ups to the first paint under Xvfb, without
    and with a settings file; None without Xvfb."""
    if not shutil.which("Xvfb"):
        return None
    server, display = xvfb.start_xvfb()
    if not server:
        return None
    try:
        shot = os.path.join(folder, "first.png")
        script = os.path.join(folder, "first.txt")
        with open(script, "w") as f:
            f.write(f'shot "{shot}"\n')
        best = {}
        for with_file in (False, True):
            times = []
            for _ in range(5):
                env = dict(os.environ, DISPLAY=display, VUM_GUI_EVENTS=script,
                           XDG_CONFIG_HOME=settings(folder, with_file), XDG_CACHE_HOME=os.path.join(folder, "cache"))
                env.pop("VUM_DISPLAY", None)
                if os.path.exists(shot):
                    os.unlink(shot)
                start = time.perf_counter()
                p = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
                while not os.path.exists(shot) and time.perf_counter() - start < 30:
                    time.sleep(0.002)
                times.append(time.perf_counter() - start)
                p.wait(timeout=30)
            best[with_file] = min(times)
        return best
    finally:
        server.terminate()
        server.wait(timeout=10)


def startup_instructions(program, folder):
    """Instructions of a headless start-up to the first paint and its end,
    without and with a settings file; None without valgrind."""
    if not shutil.which("valgrind"):
        return None
    script = os.path.join(folder, "first-headless.txt")
    with open(script, "w") as f:
        f.write(f'shot "{os.path.join(folder, "first-headless.png")}"\n')
    counts = {}
    for with_file in (False, True):
        out = os.path.join(folder, f"callgrind-{with_file}.out")
        env = dict(os.environ, VUM_DISPLAY="headless", VUM_GUI_EVENTS=script,
                   XDG_CONFIG_HOME=settings(folder, with_file), XDG_CACHE_HOME=os.path.join(folder, "cache"))
        env.pop("DISPLAY", None)
        p = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", program], env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=1200)
        total = [line for line in p.stderr.splitlines() if "Collected :" in line]
        if not total:
            raise RuntimeError(f"callgrind gave no count: {p.stderr[-2000:]}")
        counts[with_file] = int(total[-1].split(":")[-1].strip())
    return counts


def report_startups(what, pair, form, missing):
    """One line for a pair of start-ups keyed by whether a settings file of
    100 history entries was there; None when the tool was missing."""
    if pair is None:
        print(f"{what}: skipped ({missing})")
        return
    print(f"{what}: {form(pair[False])} with no settings file, {form(pair[True])} with one of 100 history "
          f"entries; ratio {pair[True] / pair[False]:.3f} (target at most 1.1)")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--floor")
    ap.add_argument("--floor-long-line")
    args = ap.parse_args()
    program = os.path.abspath(args.program)
    build = os.path.dirname(program)
    floor = args.floor or os.path.join(build, "vum-bench-text-layout")
    fonts = os.path.join(build, "vum-fonts.conf")
    with tempfile.TemporaryDirectory() as folder:
        ms, page, lines = gui(program, REPAINT, folder)
        ms = float(ms)
        c = min(float(subprocess.run([floor, fonts, page], capture_output=True, text=True, check=True).stdout.split()[0])
                for _ in range(3)) * 1000
        print(f"repaint of {page} lines ({lines} in the scroll-back, highlighting on): {ms:.2f} ms "
              f"(frame budget 16.7 ms: {ms / 16.7:.2f}); C floor {c:.2f} ms; ratio {ms / c:.2f}")
        g = float(gui(program, OUTPUT_GUI, folder)[0])
        script = os.path.join(folder, "output.vum")
        with open(script, "w") as f:
            f.write(OUTPUT_TERMINAL)
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        with open(os.devnull, "w") as null:
            subprocess.run([program, script], stdout=null, stdin=subprocess.DEVNULL, env=env, cwd=folder, check=True)
        t = float(open(os.path.join(folder, "result.txt")).read())
        print(f"loop 100000 [print \"abc\"]: window {g:.3f} s, terminal to /dev/null {t:.3f} s; ratio {g / t:.2f}")
        cut = float(gui(program, CUT, folder)[0])
        print(f"print of 10,000,000 characters, cut and painted: {cut:.3f} s")
        paste, *keys, length, rows, width = paste_keys(program, folder)
        key = max(float(k) for k in keys)
        long_floor = args.floor_long_line or os.path.join(build, "vum-bench-long-line")
        lay, c_rows = subprocess.run([long_floor, fonts, str(int(length) + 3), width], capture_output=True,
                                     text=True, check=True).stdout.split()
        lay = float(lay) * 1000
        print(f"paste of {PASTE_CHARS:,} characters in one line ({rows} rows): {float(paste):.1f} ms; "
              f"a key typed after it, painted: {key:.2f} ms (slowest of 3); C floor, the line laid out once "
              f"by Pango ({c_rows} rows): {lay:.1f} ms; ratio {key / lay:.4f} (target at most 0.5)")
        report_startups("start-up to the first paint under Xvfb (best of 5 each)", startup(program, folder),
                        lambda s: f"{s * 1000:.0f} ms", "no Xvfb")
        report_startups("headless start-up to the first paint and its end, callgrind",
                        startup_instructions(program, folder), lambda n: f"{n:,} instructions", "no valgrind")
    return 0


if __name__ == "__main__":
    sys.exit(main())
