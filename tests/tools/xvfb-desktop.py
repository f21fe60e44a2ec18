#!/usr/bin/env python3
"""The program at a desktop as a person uses it: openbox on Xvfb, clicks
and keys from xdotool.

- windows: of two windows, a click on a button of the one that is not
  active fires it, every time; a click into its field and the text typed
  next reach that field.
- menus: a menu of the bar, opened by a click, closes at a click on the
  desktop (the screen shows the window there again) and the bar works
  after.
- windows: F10 and a lone Alt open the bar while a field has the focus.
- modal: the close button in the frame of a window under a modal dialog
  is refused (the window stays); once the dialog is closed, the window
  closes and the script goes on after `view`.
- frames: the flags no-min, no-max and no-buttons reach the window
  manager through the Motif hints, and a window with no-title keeps a thin
  border.
- destroyed: a window destroyed by another program (`xdotool windowclose`)
  is closed: the script goes on after `view` and ends.

Exits 77 (skipped) when Xvfb or a tool is missing or the server does not
start. --keep DIR leaves the screenshots (menu-open.png, menu-closed.png,
frames.png, modal-refused.png) there to look at.
"""
import argparse
import os
import re
import subprocess
import sys
import time

TOOLS = ["Xvfb", "xwd", "convert", "xdotool", "xwininfo", "xprop", "openbox"]
HERE = os.path.dirname(os.path.abspath(__file__))

sys.path.insert(0, HERE)
import xvfb  # noqa: E402
from pass_timeout import scaled  # noqa: E402

BACKGROUND = (240, 240, 240)  # a window's own colour in the controls' theme

WINDOWS = """Vum [Title: "Two windows and a menu bar"]
one: layout [f1: field 120 b1: button "One" [print "click one"]]
one/text: "One"  one/offset: 40x80  one/menu: ["File" ["Open" open "Quit" quit]]
one/actors: context [on-menu: func [face event] [print ["menu" event/picked]]]
two: layout [f2: field 120 b2: button "Two" [print trim rejoin ["click two " any [f2/text ""]]]]
two/text: "Two"  two/offset: 340x80
view/no-wait one  view/no-wait two
print "ready"
foreach x reduce [one f1 b1 two f2 b2] [print ["at" x/offset/x x/offset/y x/size/x x/size/y]]
do-events
"""

MENUS = """Vum [Title: "A menu bar"]
w: layout [size 300x200 text "menus"]
w/text: "Menus"  w/offset: 60x80  w/menu: ["File" ["Open" open "Quit" quit]]
w/actors: context [on-menu: func [face event] [print ["menu" event/picked]]]
print "ready"
print ["at" w/size/y]
view w
"""

FRAMES = """Vum [Title: "Window flags"]
foreach [title flags place] ["plain" [] 20x60 "no-min" [resize no-min] 200x60 "no-max" [resize no-max] 380x60
    "no-buttons" [no-buttons] 20x220 "no-title" [no-title] 200x220] [
    w: layout [base 120x40]  w/text: title  w/flags: flags  w/offset: place
    view/no-wait w
]
print "ready"
do-events
"""

# The Motif hints each window must carry: the functions (move 4, resize 2,
# minimise 8, maximise 16, close 32) and decorations (border 2, resize
# handles 4, title 8, menu 16, minimise 32, maximise 64) its flags leave.
FRAME_HINTS = {"plain": (0x2c, 0x3a), "no-min": (0x36, 0x5e), "no-max": (0x2e, 0x3e),
               "no-buttons": (0x4, 0xa), "no-title": (0x24, 0x2)}

MODAL = """Vum [Title: "A modal dialog over its window"]
print "ready"
view/options [button "Open" [
    view/options/flags [button "Close" [unview]] [text: "Dialog" offset: 300x300] 'modal
    print "modal returned"
]] [text: "Main" offset: 60x80]
print "view returned"
"""

DESTROYED = """Vum [Title: "A window destroyed by another program"]
print "ready"
view/options [text "third"] [text: "Third" offset: 100x100]
print "view returned"
"""


def xdo(env, *args):
    xvfb.xdo(env, *args)


def click(env, x, y):
    xdo(env, "mousemove", str(x), str(y), "click", "1")


def frame_top(env, wid):
    """The screen row of a framed window's title bar's middle."""
    info = subprocess.run(["xwininfo", "-id", wid], env=env, capture_output=True, text=True, timeout=30).stdout
    y = int(re.search(r"Absolute upper-left Y:\s*(-?\d+)", info).group(1))
    return y - int(re.search(r"Relative upper-left Y:\s*(-?\d+)", info).group(1)) // 2


def framed(env, wid):
    hints = subprocess.run(["xprop", "-id", wid, "_NET_FRAME_EXTENTS"], env=env, capture_output=True, text=True,
                           timeout=30).stdout
    return "_NET_FRAME_EXTENTS(CARDINAL)" in hints


def start(program, env, folder, name, text):
    script = os.path.join(folder, name + ".vum")
    with open(script, "w") as f:
        f.write(text)
    p = xvfb.start_ready([program, script], env, timeout=60)
    return p, xvfb.Lines(p)


def expect(lines, want, what, timeout=xvfb.WAIT):
    lines.wait_until(lambda got: want in got, timeout=timeout)
    assert want in lines.lines, f"{what}: no line {want!r} in {lines.lines}"


def window(env, title):
    wid = xvfb.wait_for(f"the window {title}", lambda: xvfb.windows_titled(env, title))[0]
    xvfb.wait_for(f"{title} framed", lambda: framed(env, wid))
    time.sleep(0.3)  # painted
    return wid


def shows_background(shot, rect):
    sw, _, pixels = shot
    x, y, w, h = rect
    return all(pixels[((y + r) * sw + x + c) * 3:((y + r) * sw + x + c) * 3 + 3] == bytes(BACKGROUND)
               for r in range(h) for c in range(w))


def check_windows(program, env, folder):
    p = None
    try:
        p, lines = start(program, env, folder, "windows", WINDOWS)
        lines.wait_for(6)
        places = [tuple(int(float(n)) for n in line.split()[1:]) for line in lines.lines if line.startswith("at ")]
        assert len(places) == 6, f"the faces' places: {lines.lines}"
        one, f1, b1, two, f2, b2 = places
        one_id = window(env, "One")
        one_x, one_y, _, one_h = xvfb.client_rect(env, one_id)
        two_x, two_y, _, _ = xvfb.client_rect(env, window(env, "Two"))
        band = one_h - one[3]  # the menu bar above the faces

        def centre(origin, face, dy=0):
            return origin[0] + face[0] + face[2] // 2, origin[1] + dy + face[1] + face[3] // 2

        at_b1, at_f1 = centre((one_x, one_y), b1, band), centre((one_x, one_y), f1, band)
        at_b2, at_f2 = centre((two_x, two_y), b2), centre((two_x, two_y), f2)

        # Each click lands on the window that is not active.
        click(env, *at_b1)
        expect(lines, "click one", "a click on One's button")
        for round_ in range(3):
            before = len(lines.lines)
            click(env, *at_b2)
            lines.wait_for(before + 1)
            assert lines.lines[before:] == ["click two"], \
                f"round {round_}: a first click on the inactive window's button gave {lines.lines[before:]}"
            click(env, *at_b1)
            lines.wait_for(before + 2)
            assert lines.lines[before + 1:] == ["click one"], \
                f"round {round_}: a first click on the inactive window's button gave {lines.lines[before + 1:]}"
        click(env, *at_f2)
        xdo(env, "type", "--delay", "30", "xyz")
        click(env, *at_b2)
        expect(lines, "click two xyz", "text typed after a first click into the inactive window's field")

        # The bar's keys from a field, once the window manager has given
        # One the keyboard.
        click(env, *at_f1)
        xvfb.wait_for("One focused", lambda: subprocess.run(
            ["xdotool", "getwindowfocus"], env=env, capture_output=True, text=True, timeout=30).stdout.strip() == one_id)
        before = len(lines.lines)
        xdo(env, "key", "--delay", "100", "F10", "Down", "Return")
        lines.wait_for(before + 1)
        if lines.lines[before:] != ["menu open"]:
            xvfb.capture_screen(env, os.path.join(folder, "f10.png"))
        assert lines.lines[before:] == ["menu open"], f"F10, Down, Return in a field gave {lines.lines[before:]}"
        xdo(env, "key", "--delay", "100", "Alt_L", "Down", "Down", "Return")
        lines.wait_for(before + 2)
        assert lines.lines[before + 1:] == ["menu quit"], \
            f"a lone Alt, Down, Down, Return in a field gave {lines.lines[before + 1:]}"
    finally:
        if p:
            xvfb.stop(p)
    print("windows: first clicks reach an inactive window; F10 and Alt open the bar from a field")


def check_menus(program, env, folder):
    p = None
    try:
        p, lines = start(program, env, folder, "menus", MENUS)
        lines.wait_for(1)
        x, y, _, h = xvfb.client_rect(env, window(env, "Menus"))
        band = h - int(float(lines.lines[0].split()[1]))  # the menu bar above the faces
        file_entry = (x + 15, y + band // 2)
        menu_area = (x + 4, y + band + 2, 5, 6)  # where the File menu shows
        click(env, *file_entry)
        shot = xvfb.screen_until(env, os.path.join(folder, "menu-open.png"),
                                 lambda s: not shows_background(s, menu_area))
        assert not shows_background(shot, menu_area), "the File menu did not open"
        click(env, 620, 460)  # the desktop
        shot = xvfb.screen_until(env, os.path.join(folder, "menu-closed.png"),
                                 lambda s: shows_background(s, menu_area))
        assert shows_background(shot, menu_area), "the File menu stays open after a click on the desktop"
        click(env, *file_entry)
        shot = xvfb.screen_until(env, os.path.join(folder, "menu-again.png"),
                                 lambda s: not shows_background(s, menu_area))
        assert not shows_background(shot, menu_area), "the File menu did not open again"
        click(env, x + 40, y + band + 15)  # Open, the menu's first item
        expect(lines, "menu open", "the bar after a click on the desktop")
    finally:
        if p:
            xvfb.stop(p)
    print("menus: a menu of the bar closes at a click on the desktop, and the bar works after")


def check_frames(program, env, folder):
    p = None
    try:
        p, _ = start(program, env, folder, "frames", FRAMES)
        for title, (functions, decorations) in FRAME_HINTS.items():
            wid = window(env, title)
            hints = subprocess.run(["xprop", "-id", wid, "_MOTIF_WM_HINTS"], env=env, capture_output=True,
                                   text=True, timeout=30).stdout
            values = [int(v, 16) for v in re.findall(r"0x[0-9a-f]+", hints)]
            assert values[:3] == [3, functions, decorations], \
                f"{title}: _MOTIF_WM_HINTS {hints.strip()}, want functions {functions:#x} decorations {decorations:#x}"
        # A window without a title keeps a thin border of the same width on
        # every side.
        extents = subprocess.run(["xprop", "-id", window(env, "no-title"), "_NET_FRAME_EXTENTS"], env=env,
                                 capture_output=True, text=True, timeout=30).stdout
        sides = [int(v) for v in re.findall(r"\d+", extents.partition("=")[2])]
        assert len(sides) == 4 and len(set(sides)) == 1 and 0 < sides[0] <= 4, \
            f"the no-title window's frame: {extents.strip()}"
        xvfb.capture_screen(env, os.path.join(folder, "frames.png"))
    finally:
        if p:
            xvfb.stop(p)
    print("frames: the flags reach the window manager's hints; no-title has a thin border")


def check_modal(program, env, folder):
    p = None
    try:
        p, lines = start(program, env, folder, "modal", MODAL)
        main = window(env, "Main")
        x, y, w, h = xvfb.client_rect(env, main)
        click(env, x + w // 2, y + h // 2)  # Open
        dialog = window(env, "Dialog")
        close_x, close_y = x + w - 8, frame_top(env, main)
        click(env, close_x, close_y)
        time.sleep(0.5)
        xvfb.capture_screen(env, os.path.join(folder, "modal-refused.png"))
        assert xvfb.windows_titled(env, "Main"), "the window under the modal dialog closed"
        assert p.poll() is None and lines.lines == [], f"the refused close gave {lines.lines}"
        dx, dy, dw, dh = xvfb.client_rect(env, dialog)
        click(env, dx + dw // 2, dy + dh // 2)  # Close
        expect(lines, "modal returned", "the dialog's Close")
        xvfb.wait_for("the dialog gone", lambda: not xvfb.windows_titled(env, "Dialog"))
        time.sleep(0.3)
        click(env, close_x, close_y)
        expect(lines, "view returned", "the window's close once the dialog went")
        p.wait(timeout=scaled(xvfb.WAIT))
        assert p.returncode == 0, f"the script ended with status {p.returncode}"
    finally:
        if p and p.poll() is None:
            xvfb.stop(p)
    print("modal: the close of a window under a modal dialog is refused; the script goes on after both close")


def check_destroyed(program, env, folder):
    p = None
    try:
        p, lines = start(program, env, folder, "destroyed", DESTROYED)
        third = window(env, "Third")
        subprocess.run(["xdotool", "windowclose", third], env=env, check=True, timeout=30)
        expect(lines, "view returned", "a window destroyed by another program")
        p.wait(timeout=scaled(xvfb.WAIT))
        assert p.returncode == 0, f"the script ended with status {p.returncode}"
    finally:
        if p and p.poll() is None:
            xvfb.stop(p)
    print("destroyed: a window destroyed by another program is closed and the script goes on")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--keep")
    args = ap.parse_args()
    # One window manager for every check: one started after another left
    # would find the root window still naming the one before, and windows
    # mapped meanwhile would go unframed.
    manager = {}

    def managed(check):
        def run(env, folder):
            if "wm" not in manager:
                manager["wm"] = xvfb.start_window_manager(env)
            check(args.program, env, folder)
        return run

    checks = [("menus", managed(check_menus)), ("windows", managed(check_windows)),
              ("frames", managed(check_frames)), ("modal", managed(check_modal)),
              ("destroyed", managed(check_destroyed))]
    try:
        return xvfb.run_checks(TOOLS, args.keep, "vum-desktop-", checks,
                               more_env=lambda folder: {"HOME": folder, "XDG_CONFIG_HOME": folder})
    finally:
        if "wm" in manager:
            xvfb.stop_window_manager(manager["wm"])


if __name__ == "__main__":
    sys.exit(main())
