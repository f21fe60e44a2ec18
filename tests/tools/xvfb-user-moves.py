#!/usr/bin/env python3
"""Windows moved and sized by their user at a desktop with a window manager
(openbox under Xvfb): two windows of one program, each asked to open with
its client area at a given place; the first is dragged by its title bar
with xdotool, the second sized with `xdotool windowsize`, each for the
first time. The dragged window must land exactly as far as it was dragged
and the sized one stay where it was, on the screen (as xwininfo tells and
as the screenshot shows the window's colour there) and in what the program
reads back in its `on-move` and `on-resize` actors.

Exits 77 (skipped) when Xvfb or a tool is missing or the server does not
start. --keep DIR leaves the screenshot (moved.png) there to look at.
"""
import os
import re
import subprocess
import sys
import time

TOOLS = ["Xvfb", "xwd", "convert", "xdotool", "xwininfo", "xprop", "openbox"]
HERE = os.path.dirname(os.path.abspath(__file__))

sys.path.insert(0, HERE)
import xvfb  # noqa: E402

COLOUR = (200, 40, 40)

SCRIPT = """Vum [Title: "Windows the user moves"]
mover-actors: make object! [
    on-move: func [f e] [print [f/text "move" f/offset]]
    on-resize: func [f e] [print [f/text "size" f/offset f/size]]
]
foreach [name place] [Dragged 300x240 Sized 40x240] [
    view/no-wait make face! [type: 'window text: form name offset: place size: 150x100
        color: 200.40.40 flags: [resize] actors: mover-actors]
]
print "ready"
do-events
"""


def frame_top(env, wid):
    """The screen row of the frame's top edge, above the title bar."""
    info = subprocess.run(["xwininfo", "-id", wid], env=env, capture_output=True, text=True, timeout=30).stdout
    return int(re.search(r"Absolute upper-left Y:\s*(-?\d+)", info).group(1)) - \
        int(re.search(r"Relative upper-left Y:\s*(-?\d+)", info).group(1))


def framed(env, wid):
    """Whether the window manager has framed the window and the program has
    taken the frame's size into its placing (the gravity it then sets)."""
    hints = subprocess.run(["xprop", "-id", wid, "WM_NORMAL_HINTS", "_NET_FRAME_EXTENTS"], env=env,
                           capture_output=True, text=True, timeout=30).stdout
    return "NorthWest" in hints and "_NET_FRAME_EXTENTS(CARDINAL)" in hints


def shows_colour(shot, rect):
    """Whether every pixel of a screen rectangle is the windows' colour."""
    sw, _, pixels = shot
    x, y, w, h = rect
    row = bytes(COLOUR) * w
    return all(pixels[((y + r) * sw + x) * 3:((y + r) * sw + x + w) * 3] == row for r in range(h))


def check_moves(program, env, folder):
    wm = xvfb.start_window_manager(env)
    p = None
    try:
        script = os.path.join(folder, "moves.vum")
        with open(script, "w") as f:
            f.write(SCRIPT)
        p = xvfb.start_ready([program, script], env, timeout=60)
        lines = xvfb.Lines(p)
        dragged = xvfb.wait_for("the window Dragged", lambda: xvfb.windows_titled(env, "Dragged"))[0]
        sized = xvfb.wait_for("the window Sized", lambda: xvfb.windows_titled(env, "Sized"))[0]
        for wid in (dragged, sized):
            xvfb.wait_for("a framed window", lambda: framed(env, wid))
        assert xvfb.client_rect(env, dragged) == (300, 240, 150, 100), \
            f"Dragged opened at {xvfb.client_rect(env, dragged)}"
        assert xvfb.client_rect(env, sized) == (40, 240, 150, 100), f"Sized opened at {xvfb.client_rect(env, sized)}"

        # By its title bar, +100+100 in steps, as a hand drags.
        grab_x, grab_y = 300 + 75, (frame_top(env, dragged) + 240) // 2
        subprocess.run(["xdotool", "mousemove", str(grab_x), str(grab_y), "sleep", "0.1", "mousedown", "1",
                        "sleep", "0.1", "mousemove", str(grab_x + 50), str(grab_y + 50), "sleep", "0.1",
                        "mousemove", str(grab_x + 100), str(grab_y + 100), "sleep", "0.1", "mouseup", "1"],
                       env=env, check=True, timeout=30)
        subprocess.run(["xdotool", "windowsize", sized, "200", "150"], env=env, check=True, timeout=30)
        want_move, want_size = "Dragged move (400, 340)", "Sized size (40, 240) 200x150"
        lines.wait_until(lambda got: want_move in got and want_size in got)
        time.sleep(0.3)  # for a further move, were there one
        moved = xvfb.client_rect(env, dragged)
        resized = xvfb.client_rect(env, sized)
        assert moved == (400, 340, 150, 100), f"dragged by +100+100 from 300,240, the window is at {moved}"
        assert resized == (40, 240, 200, 150), f"sized to 200x150 at 40,240, the window is at {resized}"
        got = [line for line in lines.lines if line.startswith(("Dragged", "Sized"))]
        last = {line.split()[0]: line for line in got}
        assert last == {"Dragged": want_move, "Sized": want_size}, f"the program read {got}"
        shot = xvfb.screen_until(env, os.path.join(folder, "moved.png"),
                                 lambda s: shows_colour(s, moved) and shows_colour(s, resized))
        assert shows_colour(shot, moved), f"the screen does not show Dragged at {moved}"
        assert shows_colour(shot, resized), f"the screen does not show Sized at {resized}"
    finally:
        if p:
            xvfb.stop(p)
        xvfb.stop_window_manager(wm)
    print("moves: a first drag moves a window by exactly as much, a first sizing keeps its place")


def main():
    return xvfb.program_main(TOOLS, "vum-user-moves-",
                             lambda program: [("moves", lambda env, folder: check_moves(program, env, folder))])


if __name__ == "__main__":
    sys.exit(main())
