#!/usr/bin/env python3
"""A window shown by `view` on a real X display: the same window (a button,
a field and a check box) is viewed headless, where gui-test/image gives its
picture, and under Xvfb, where xwd captures the screen; the window's part
of the screen must equal the picture pixel for pixel.

Exits 77 (skipped) when Xvfb or a tool is missing or the server does not
start. --keep DIR leaves the pictures (PNG) there to look at.
"""
import os
import subprocess
import sys
import time

TOOLS = ["Xvfb", "xwd", "convert", "xdotool", "xwininfo"]
HERE = os.path.dirname(os.path.abspath(__file__))

sys.path.insert(0, HERE)
import xvfb  # noqa: E402
from pass_timeout import scaled  # noqa: E402

SCRIPT = """Vum [Title: "A viewed window"]
win: make face! [type: 'window text: "Viewed" size: 240x110 pane: reduce [
    make face! [type: 'button offset: 10x10 size: 80x26 text: "Push"]
    make face! [type: 'field offset: 10x45 size: 200x24 text: "Some text"]
    make face! [type: 'check offset: 10x80 size: 100x20 text: "Check" data: true]
]]
either value? 'gui-test [
    view/no-wait win
    gui-test/advance 10
    save to-file system/options/args/1 gui-test/image win/state/1
    unview/all
][
    print "ready"
    print ["ended" view win]
]
"""


def check_view(program, env, folder):
    script = os.path.join(folder, "viewed.vum")
    with open(script, "w") as f:
        f.write(SCRIPT)
    picture = os.path.join(folder, "headless.png")
    headless = dict(os.environ, VUM_DISPLAY="headless", VUM_HEADLESS_MONITORS="640x480")
    done = subprocess.run([program, script, picture], env=headless, capture_output=True, text=True,
                          timeout=120, stdin=subprocess.DEVNULL)
    assert done.returncode == 0 and os.path.exists(picture), f"headless picture: {done.stdout} {done.stderr}"
    p = xvfb.start_ready([program, script], env, timeout=60)
    try:
        golden = xvfb.read_picture(picture)
        # A loaded machine may map and paint the window a while after the
        # script printed; the screen is read again until it shows it.
        deadline = time.time() + scaled(xvfb.WAIT)
        while True:
            time.sleep(0.5)
            x, y, w, h = xvfb.client_rect(env, xvfb.window_id(env, "Viewed"))
            shot = xvfb.capture_screen(env, os.path.join(folder, "screen.png"))
            sw, sh = shot[0], shot[1]
            differing = -1
            if (w, h) == golden[:2] and (x, y) == ((sw - w) // 2, (sh - h) // 2):
                differing = xvfb.rows_differing(shot, (x, y, w, h), golden)
            if differing == 0 or time.time() > deadline:
                break
        assert (w, h) == golden[:2], f"window {w}x{h}, picture {golden[0]}x{golden[1]}"
        # view centres the window on the screen.
        assert (x, y) == ((sw - w) // 2, (sh - h) // 2), f"window at {x},{y} on a {sw}x{sh} screen"
        assert differing == 0, f"{differing} rows differ from the headless picture"
    finally:
        xvfb.stop(p)


def main():
    return xvfb.program_main(TOOLS, "vum-view-",
                             lambda program: [("view", lambda env, folder: check_view(program, env, folder))])


if __name__ == "__main__":
    sys.exit(main())
