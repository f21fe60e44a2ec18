#!/usr/bin/env python3
"""The console's window at a desktop with a window manager (openbox under
Xvfb), as a person meets it:

- started three times, it opens where it was closed: the saved `win-pos`
  stays the place given, the frame's title bar not added at each start;
- a window larger than the screen, centred by `view`, appears with its
  title bar on the screen, where it stays, its size kept;
- Alt+A selects everything and Alt+O runs the settings command, neither
  typing its letter into the input (keys sent by xdotool).

Exits 77 (skipped) when Xvfb or a tool is missing or the server does not
start. --keep DIR leaves the files there.
"""
import argparse
import os
import re
import subprocess
import sys

TOOLS = ["Xvfb", "xdotool", "xwininfo", "xclip", "xprop", "xev", "openbox"]
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import xvfb  # noqa: E402
from tmux_pane import Pane  # noqa: E402

CFG_HEADER = 'Vum [Purpose: "Vum Console Configuration File"]'


def cfg_file(config):
    return os.path.join(config, "vum", "Vum-Console", "console-cfg.vum")


# One window manager for every check, started for the first: one started
# after another stopped has to take over the screen that one left.
MANAGER = {}


def with_window_manager(check):
    def run(program, env, folder):
        if "wm" not in MANAGER:
            MANAGER["wm"] = xvfb.start_window_manager(env)
        check(program, env, folder)
    return run


def frame_corner(env, wid):
    """Where the window's frame (title bar included) starts on the screen:
    the client area's place less its place within the frame."""
    info = subprocess.run(["xwininfo", "-id", wid], env=env, capture_output=True, text=True, timeout=30).stdout
    field = lambda name: int(re.search(name + r":\s*(-?\d+)", info).group(1))
    return (field("Absolute upper-left X") - field("Relative upper-left X"),
            field("Absolute upper-left Y") - field("Relative upper-left Y"))


def check_place(program, env, folder):
    config = os.path.join(folder, "place-config")
    os.makedirs(os.path.dirname(cfg_file(config)), exist_ok=True)
    with open(cfg_file(config), "w") as f:
        f.write(CFG_HEADER + " win-pos: (100, 100) win-size: 300x200")
    env = dict(env, XDG_CONFIG_HOME=config)
    places = []
    for n in range(3):
        # Quit once the window manager has framed the window, however long
        # a busy machine takes to.
        pane = Pane(f"vum-place-{os.getpid()}-{n}", program, env, folder)
        try:
            wid = xvfb.wait_for("the console's window", lambda: xvfb.console_windows(env))[0]
            xvfb.wait_for("the console's frame", lambda: xvfb.client_rect(env, wid)[1] > frame_corner(env, wid)[1])
            xvfb.point_at_console(env, pane)
            xvfb.xdo(env, "type", "--delay", "20", "quit")
            xvfb.xdo(env, "key", "Return")
            if not pane.wait_for("exit-status=0", timeout=xvfb.WAIT):
                raise pane.failing("the console did not quit with status 0")
        finally:
            pane.close()
        with open(cfg_file(config)) as f:
            places.append(re.search(r"win-pos: (.*)", f.read()).group(1))
    assert places == ["(100, 100)"] * 3, f"the places saved at three starts: {places}"
    print("place: three starts in a row keep win-pos (100, 100)")


def check_large_window(program, env, folder):
    script = os.path.join(folder, "large.vum")
    with open(script, "w") as f:
        # Shown until the test, once it has looked, ends the program.
        f.write('Vum [] w: layout [title "large" size 800x600 button "x"]  view w\n')
    # Every place the window manager gives a window's frame, as the root
    # window's children are configured.
    spy = subprocess.Popen(["xev", "-root", "-event", "substructure"], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    p = subprocess.Popen([program, script], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    try:
        wid = xvfb.wait_for("the large window", lambda: xvfb.windows_titled(env, "large"))[0]
        # The window manager frames the window some time after it appears:
        # the first framed place seen is where the window appears, and it
        # must be where it stays, its frame's corner on the screen (not
        # framed off the screen first and moved later).
        def placed():
            corner, client = frame_corner(env, wid), xvfb.client_rect(env, wid)
            return (corner, client) if client[1] > corner[1] else None
        (x, y), (cx, cy, w, h) = xvfb.wait_for("title bar above the large window", placed)
        assert (w, h) == (800, 600), f"the window is {w}x{h}, not 800x600"
        assert x >= 0 and y >= 0, f"the frame's corner is first at ({x}, {y}), off the 640x480 screen"
        assert cy > y, f"no title bar above the client area ({cy} vs {y})"
        # It stays there: the program's own answer to the frame it got is
        # in by the time its window has the focus the window manager gives.
        xvfb.wait_for("the large window focused", lambda: subprocess.run(
            ["xdotool", "getwindowfocus"], env=env, capture_output=True, text=True, timeout=30).stdout.strip() == wid)
        later = frame_corner(env, wid)
        assert later == (x, y), f"the frame's corner moved from ({x}, {y}) to {later}"
        spy.terminate()
        events = spy.communicate(timeout=30)[0]
        places = [tuple(int(n) for n in m) for m in re.findall(
            r"ConfigureNotify event.*?\n.*?window 0x[0-9a-f]+, \(?(-?\d+),(-?\d+)\)?, width (\d+), height (\d+)", events)]
        framed = [(fx, fy) for fx, fy, fw, fh in places if fw >= 800 and fh >= 600]
        assert framed and all(fx >= 0 and fy >= 0 for fx, fy in framed), \
            f"the frame was placed at {framed}: off the screen before it came to its place"
    finally:
        xvfb.stop(p)
        if spy.poll() is None:
            spy.kill()
            spy.wait()
    print("large window: 800x600 on a 640x480 screen, its frame's corner on the screen")


def check_alt_keys(program, env, folder):
    config = os.path.join(folder, "alt-config")
    env = dict(env, XDG_CONFIG_HOME=config)
    pane = Pane(f"vum-alt-{os.getpid()}", program, env, folder)
    try:
        xvfb.point_at_console(env, pane)
        xdo = xvfb.xdo
        # The settings command logs instead of opening its dialog.
        xdo(env, "type", "--delay", "20", "log: copy []  gui-console-ctx/show-cfg-dialog: does [append log 'settings]")
        xdo(env, "key", "Return")
        xdo(env, "type", "--delay", "40", "12")
        xdo(env, "key", "alt+o")
        xdo(env, "key", "alt+a")
        xdo(env, "key", "ctrl+c")
        clipboard = lambda: subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=env,
                                           capture_output=True, text=True, timeout=30).stdout
        try:
            copied = xvfb.wait_for("the copy", lambda: clipboard().endswith(">> 12") and clipboard())
        except AssertionError:
            copied = clipboard()
        xdo(env, "key", "End")
        xdo(env, "type", "--delay", "40", " + 1  log")
        xdo(env, "key", "Return")
        text = xvfb.screen_lines(env, folder, "alt.txt")
        assert copied.endswith(">> 12") and copied.startswith("--== Vum"), \
            f"Alt+A then Ctrl+C copied {copied[-200:]!r}"
        assert ">> 12 + 1  log == [settings] " in text, f"the console shows {text[-300:]!r}"
        xdo(env, "type", "--delay", "40", "quit")
        xdo(env, "key", "Return")
        xvfb.wait_for("the program's end", lambda: "exit-status=" in pane.screen())
    finally:
        pane.close()
    print("alt keys: Alt+O runs the settings command and Alt+A selects all, neither types its letter")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--keep")
    args = ap.parse_args()
    program = os.path.abspath(args.program)
    checks = [("place", with_window_manager(check_place)), ("large window", with_window_manager(check_large_window)),
              ("alt keys", with_window_manager(check_alt_keys))]
    try:
        return xvfb.run_checks(TOOLS, args.keep, "vum-console-place-",
                               [(name, lambda env, folder, check=check: check(program, env, folder))
                                for name, check in checks],
                               more_env=lambda folder: {"TERM": "xterm", "XDG_CONFIG_HOME": folder,
                                                        "XDG_CACHE_HOME": os.path.join(folder, "cache")},
                               less_env=("VUM_GUI_EVENTS", "TMUX"))
    finally:
        if "wm" in MANAGER:
            xvfb.stop_window_manager(MANAGER["wm"])


if __name__ == "__main__":
    sys.exit(main())
