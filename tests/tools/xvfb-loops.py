#!/usr/bin/env python3
"""Every loop the GUI runs against every way its window goes, at a desktop
(openbox on Xvfb, xdotool).

The loops: `view`, a modal `view`, `alert`, a menu of the bar (opened by
F10 and Down, and by a click on the bar), a face's context menu, a
drop-down's open list, `request-file`, `request-font`, `request-dir`, three
loops nested (the file dialog run from a modal dialog's timer),
`do-events` with one window and with two. The ways: the main window
destroyed by another program (`xdotool windowclose`), the display
connection lost (`xkill`), the main window unviewed by code (a timer of
the window's, while the loop runs), and the window manager's close of the
loop's own window (a click on its frame's close button). Each loop must
end when its window goes and only then: the script goes on after `view`
and ends with status 0, a dialog whose window went without its user
answering gives none, and a lost display ends the process at once, status
not 0, one line on standard error. The windows that stay open after one
went (a nested loop's outer dialog, the second window `do-events` waits
for too) hold the script until their user closes them. Two more rows
unview the main window from a modal dialog's timer and then run a
blocking `view` and an `alert` there: each must be shown and wait for its
user.

Exits 77 (skipped) when Xvfb or a tool is missing or the server does not
start. --keep DIR leaves the scripts and the screenshots taken when a case
failed there; --only LOOP/WAY runs one case.
"""
import argparse
import os
import re
import subprocess
import sys
import time

TOOLS = ["Xvfb", "xwd", "convert", "xdotool", "xwininfo", "xprop", "xkill", "openbox"]
HERE = os.path.dirname(os.path.abspath(__file__))

sys.path.insert(0, HERE)
import xvfb  # noqa: E402
from pass_timeout import scaled  # noqa: E402

BACKGROUND = (240, 240, 240)  # a window's own colour in the controls' theme

# The main window polls for files its test makes: `open` runs the loop's
# opener in the timer's actor, `kill` unviews the window by code.
SCRIPT = """Vum [Title: "Loops"]
main: layout [
    size 260x160
    d: drop-down 120 data ["one" "two" "three"]
    at 150x60 base 60x30 with [menu: ["Copy" copy "Paste" paste]]
    at 240x140 base 10x10 rate 10 on-time [
        if exists? %kill [delete %kill  unview/only main]
        if exists? %open [delete %open  {opener}]
    ]
]
main/text: "Main"  main/offset: 60x80  main/menu: ["File" ["Open" open]]
print ["at" d/offset/x d/offset/y d/size/x d/size/y]
print "ready"
{runner}
print "view returned"
"""

# A modal dialog whose own timer unviews its owner by code, then runs a
# blocking loop of its own.
AFTER = """view/flags layout [
        title "Dlg"  text "dialog"
        base 10x10 rate 10 on-time [if exists? %inner [delete %inner  {inner}]]
    ] 'modal
    print "modal returned\""""

# A modal dialog whose own timer runs the file dialog: three loops nested.
NESTED = """view/flags layout [
        title "Dlg"  text "dialog"
        base 10x10 rate 10 on-time [face/rate: none  print ["file gave" mold request-file]]
    ] 'modal
    print "modal returned\""""

# do-events with a second window shown before the main one.
TWO_WINDOWS = """second: layout [size 120x60 text "second"]  second/text: "Second"  second/offset: 400x80
view/no-wait second  view/no-wait main  do-events"""

# loop: (opener run from the timer, how the test opens it, the title of the
# loop's own window, what the script prints when that window goes by the
# window manager's close, what it prints when the main window goes), and
# the titles of the windows that stay open, closed then in turn by their
# frame's close buttons before the script goes on: after the window
# manager's close of the loop's own window (the main one last, when that
# is another), and after the main window went.
LOOPS = {
    "view": ("", None, "Main", [], []),
    "modal": ('view/flags layout [title "Dlg" text "dialog"] \'modal  print "modal returned"', "file", "Dlg",
              ["modal returned"], ["modal returned"]),
    "alert": ('print ["alert gave" mold alert "bye"]', "file", "Message", ["alert gave true"], ["alert gave none"]),
    "menu": ("", "keys", "Main", [], []),
    "menu-click": ("", "bar-click", "Main", [], []),
    "context-menu": ("", "right-click", "Main", [], []),
    "drop-down": ("", "click", "Main", [], []),
    "request-file": ('print ["file gave" mold request-file]', "file", "Open", ["file gave none"], ["file gave none"]),
    "request-font": ('print ["font gave" mold request-font]', "file", "Font", ["font gave none"], ["font gave none"]),
    "request-dir": ('print ["dir gave" mold request-dir]', "file", "Select Folder", ["dir gave none"],
                    ["dir gave none"]),
    "nested": (NESTED, "file", "Open", ["file gave none"], ["file gave none", "modal returned"], ["Dlg"], []),
    "do-events": ("", None, "Main", [], []),
    "do-events-two": ("", None, "Main", [], [], ["Second"], ["Second"]),
}

RUNNERS = {"do-events": "view/no-wait main  do-events", "do-events-two": TWO_WINDOWS}

WAYS = ["destroyed", "display-lost", "unviewed", "wm-close"]

LOST_LINE = "the connection to display"

# How long a loop may take to end once its window went: far more than it
# takes on a busy machine, short enough that a table of loops that never
# end (the faults this test is for) reports each of them in time.
ENDS = 20.0


def xdo(env, *args):
    subprocess.run(["xdotool", *args], env=env, check=True, timeout=30)


def framed(env, wid):
    hints = subprocess.run(["xprop", "-id", wid, "_NET_FRAME_EXTENTS"], env=env, capture_output=True, text=True,
                           timeout=30).stdout
    return "_NET_FRAME_EXTENTS(CARDINAL)" in hints


def window(env, title):
    """The window titled `title`, once the window manager framed it."""
    wid = xvfb.wait_for(f"the window {title}", lambda: xvfb.windows_titled(env, title))[0]
    xvfb.wait_for(f"{title} framed", lambda: framed(env, wid))
    return wid


def active(env, wid):
    """Activates the window and waits until it has the keyboard."""
    def has_focus():
        xdo(env, "windowactivate", wid)
        return subprocess.run(["xdotool", "getwindowfocus"], env=env, capture_output=True, text=True,
                              timeout=30).stdout.strip() == wid
    xvfb.wait_for(f"window {wid} focused", has_focus)


def frame_top(env, wid):
    """The screen row of a framed window's title bar's middle."""
    info = subprocess.run(["xwininfo", "-id", wid], env=env, capture_output=True, text=True, timeout=30).stdout
    y = int(re.search(r"Absolute upper-left Y:\s*(-?\d+)", info).group(1))
    return y - int(re.search(r"Relative upper-left Y:\s*(-?\d+)", info).group(1)) // 2


def close_button(env, wid):
    """Clicks the close button of the window's frame, as its user does."""
    x, _, w, _ = xvfb.client_rect(env, wid)
    xdo(env, "mousemove", str(x + w - 8), str(frame_top(env, wid)), "click", "1")


def background(shot, rect):
    sw, _, pixels = shot
    x, y, w, h = rect
    return all(pixels[((y + r) * sw + x + c) * 3:((y + r) * sw + x + c) * 3 + 3] == bytes(BACKGROUND)
               for r in range(h) for c in range(w))


def shown(env, folder, name, rect):
    """Waits until the part of the screen `rect` is no longer the window's
    background: a menu or list opened there."""
    png = os.path.join(folder, name + ".png")
    xvfb.wait_for(f"{name} on the screen",
                  lambda: not background(xvfb.capture_screen(env, png), rect))


class Case:
    def __init__(self, program, env, folder, name, script):
        self.folder = os.path.join(folder, name)
        os.makedirs(self.folder, exist_ok=True)
        path = os.path.join(self.folder, "case.vum")
        with open(path, "w") as f:
            f.write(script)
        self.err = open(os.path.join(self.folder, "stderr.txt"), "w+")
        self.p = subprocess.Popen([program, path], env=env, cwd=self.folder, stdout=subprocess.PIPE,
                                  stderr=self.err, stdin=subprocess.DEVNULL, text=True)
        self.lines = xvfb.Lines(self.p)
        self.lines.wait_until(lambda got: "ready" in got)
        assert "ready" in self.lines.lines, f"the script did not start: {self.lines.lines} {self.stderr()}"
        at = self.lines.lines[0].split()
        self.drop_down = tuple(int(float(n)) for n in at[1:])

    def touch(self, name):
        open(os.path.join(self.folder, name), "w").close()

    def stderr(self):
        self.err.flush()
        self.err.seek(0)
        return self.err.read().strip()

    def expect(self, want, what):
        """Waits for the lines `want`, in order, after "ready"."""
        def seen(got):
            rest = got[got.index("ready") + 1:]
            return all(w in rest for w in want)
        self.lines.wait_until(seen, timeout=ENDS)
        assert seen(self.lines.lines), f"{what}: want {want}, the script printed {self.lines.lines[2:]}"

    def not_yet(self, line, what):
        assert line not in self.lines.lines, f"{what}: {line!r} came while its window is open"

    def ends(self, status_ok, what):
        try:
            self.p.wait(timeout=scaled(ENDS))
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{what}: the process did not end; it printed {self.lines.lines[2:]}") from None
        if status_ok:
            assert self.p.returncode == 0, f"{what}: status {self.p.returncode}; {self.stderr()}"

    def stop(self):
        if self.p.poll() is None:
            self.p.kill()
        self.p.wait()
        self.err.close()


def open_loop(env, case, loop, main):
    how, own = LOOPS[loop][1:3]
    mx, my, _, mh = xvfb.client_rect(env, main)
    band = mh - 160  # the menu bar above the faces
    if how == "file":
        case.touch("open")
        return window(env, own)
    if how == "keys":
        active(env, main)
        xdo(env, "key", "--delay", "50", "F10", "Down")
        # The File menu shows below the bar.
        shown(env, case.folder, "menu", (mx + 4, my + band + 2, 5, 6))
    elif how == "bar-click":
        # On the bar's first item, as its user opens it.
        xdo(env, "mousemove", str(mx + 16), str(my + band // 2), "click", "1")
        shown(env, case.folder, "menu", (mx + 4, my + band + 2, 5, 6))
    elif how == "right-click":
        # At the lower left of the face that has the menu: it opens there,
        # over the window's background.
        xdo(env, "mousemove", str(mx + 152), str(my + band + 88), "click", "3")
        shown(env, case.folder, "context-menu", (mx + 156, my + band + 96, 5, 6))
    elif how == "click":
        dx, dy, dw, dh = case.drop_down
        xdo(env, "mousemove", str(mx + dx + dw - 8), str(my + band + dy + dh // 2), "click", "1")
        shown(env, case.folder, "list", (mx + dx + 4, my + band + dy + dh + 4, 6, 6))
    return main


def close_in_turn(env, case, titles, what):
    """The script waits on while these windows stay: each is closed by its
    frame's close button once it is the one whose close is taken."""
    for title in titles:
        time.sleep(0.3)
        case.not_yet("view returned", what)
        wid = window(env, title)
        close_button(env, wid)
        xvfb.wait_for(f"{title} gone", lambda: not xvfb.windows_titled(env, title))


def check_case(program, env, folder, loop, way):
    opener, how, own, wm_lines, gone_lines, *stays = LOOPS[loop]
    stays_wm, stays_gone = stays if stays else ([], [])
    runner = RUNNERS.get(loop, "view main")
    case = Case(program, env, folder, f"{loop}-{way}", SCRIPT.replace("{opener}", opener).replace("{runner}", runner))
    what = f"{loop}, {way}"
    try:
        main = window(env, "Main")
        own_window = open_loop(env, case, loop, main)
        if way == "destroyed":
            xdo(env, "windowclose", main)
            case.expect(gone_lines, what)
            close_in_turn(env, case, stays_gone, what)
            case.expect(gone_lines + ["view returned"], what)
            case.ends(True, what)
        elif way == "display-lost":
            subprocess.run(["xkill", "-id", main], env=env, capture_output=True, check=True, timeout=30)
            case.ends(False, what)
            err = case.stderr()
            assert case.p.returncode != 0, f"{what}: status 0 after the display was lost"
            assert LOST_LINE in err and len(err.splitlines()) == 1, f"{what}: standard error {err!r}"
        elif way == "unviewed":
            case.touch("kill")
            case.expect(gone_lines, what)
            close_in_turn(env, case, stays_gone, what)
            case.expect(gone_lines + ["view returned"], what)
            case.ends(True, what)
        elif way == "wm-close":
            close_button(env, own_window)
            case.expect(wm_lines, what)
            if own_window != main:
                # The main window and its loop outlive the dialog.
                xvfb.wait_for("the dialog gone", lambda: not xvfb.windows_titled(env, own))
                close_in_turn(env, case, stays_wm + ["Main"], what)
            else:
                close_in_turn(env, case, stays_wm, what)
            case.expect(["view returned"], what)
            case.ends(True, what)
    except AssertionError:
        xvfb.capture_screen(env, os.path.join(case.folder, "failed.png"))
        raise
    finally:
        case.stop()


# The owner unviewed from its modal dialog, then a blocking loop there:
# (what runs after the unview, the window it shows, what the script
# prints once its user closes it).
AFTER_ROWS = {
    "modal-then-view": ('view layout [title "After" text "after"]  print "after closed"', "After",
                        ["after closed", "modal returned", "view returned"]),
    "modal-then-alert": ('print ["alert gave" mold alert "bye"]', "Message",
                         ["alert gave true", "modal returned", "view returned"]),
}


def check_after(program, env, folder, row):
    inner, title, closed = AFTER_ROWS[row]
    opener = AFTER.replace("{inner}", "unview/only main  " + inner)
    case = Case(program, env, folder, row, SCRIPT.replace("{opener}", opener).replace("{runner}", "view main"))
    what = f"{row}, unviewed from the dialog"
    try:
        window(env, "Main")
        case.touch("open")
        window(env, "Dlg")
        case.touch("inner")
        after = window(env, title)
        time.sleep(0.3)
        case.not_yet(closed[0], what)
        assert case.p.poll() is None, f"{what}: the process ended with the window {title} open"
        close_button(env, after)
        case.expect(closed, what)
        case.ends(True, what)
    except AssertionError:
        xvfb.capture_screen(env, os.path.join(case.folder, "failed.png"))
        raise
    finally:
        case.stop()


def check_server_stops(program, _env, folder):
    """The X server stops under a shown `view`: its own server."""
    server, display = xvfb.start_xvfb()
    assert server, "a second Xvfb did not start"
    env = dict(os.environ, DISPLAY=display, HOME=folder, XDG_CONFIG_HOME=folder)
    env.pop("VUM_DISPLAY", None)
    case = None
    try:
        case = Case(program, env, folder, "server-stops", SCRIPT.replace("{opener}", "").replace("{runner}", "view main"))
        xvfb.wait_for("the window Main", lambda: xvfb.windows_titled(env, "Main"))
        server.kill()
        server.wait()
        case.ends(False, "the server stopped")
        err = case.stderr()
        assert case.p.returncode != 0 and LOST_LINE in err, \
            f"the server stopped: status {case.p.returncode}, standard error {err!r}"
    finally:
        if case:
            case.stop()
        if server.poll() is None:
            server.kill()
            server.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--keep")
    ap.add_argument("--only")
    args = ap.parse_args()
    args.program = os.path.abspath(args.program)  # each case runs in a folder of its own
    manager = {}

    def managed(check, *what):
        def run(env, folder):
            if "wm" not in manager:
                manager["wm"] = xvfb.start_window_manager(env)
            check(args.program, env, folder, *what)
        return run

    checks = [(f"{loop}/{way}", managed(check_case, loop, way)) for loop in LOOPS for way in WAYS]
    checks += [(row, managed(check_after, row)) for row in AFTER_ROWS]
    checks.append(("view/server-stops", lambda env, folder: check_server_stops(args.program, env, folder)))
    if args.only:
        checks = [c for c in checks if c[0] == args.only]
    try:
        return xvfb.run_checks(TOOLS, args.keep, "vum-loops-", checks,
                               more_env=lambda folder: {"HOME": folder, "XDG_CONFIG_HOME": folder})
    finally:
        if "wm" in manager:
            xvfb.stop_window_manager(manager["wm"])


if __name__ == "__main__":
    sys.exit(main())
