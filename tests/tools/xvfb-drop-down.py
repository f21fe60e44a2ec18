#!/usr/bin/env python3
"""A drop-down's open list at a desktop (openbox under Xvfb), used with
xdotool as a person uses it: opened by a click on its arrow, it closes at
a click on the desktop, at Escape, and at a click on a button of its
window, which that click also presses. Its list is a window of its own on
the screen, found by its place below the drop-down; each step waits for
the list to show or go, or for the line the button prints, never for a
time.

Exits 77 (skipped) when Xvfb or a tool is missing or the server does not
start.
"""
import os
import subprocess
import sys

TOOLS = ["Xvfb", "xdotool", "xwininfo", "xprop", "openbox"]
HERE = os.path.dirname(os.path.abspath(__file__))

sys.path.insert(0, HERE)
import xvfb  # noqa: E402

SCRIPT = """Vum [Title: "A drop-down's list at a desktop"]
win: layout [
    title "Lists"
    d: drop-down 150 data ["red" "green" "blue"]
    b: button "Go" [print "pressed"]
]
win/offset: 40x60
view/no-wait win
print "ready"
foreach x reduce [d b] [print [to-integer x/offset/x to-integer x/offset/y to-integer x/size/x to-integer x/size/y]]
do-events
"""


def list_shown(env, x, y, width):
    """Whether a window of the drop-down's width is shown at x, y: its
    list (a popup, no frame of the window manager's around it)."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True, text=True,
                          timeout=30).stdout
    for line in tree.splitlines():
        words = line.split()
        if not words or not words[0].startswith("0x") or f"{width}x" not in line or f"+{x}+{y}" not in line:
            continue
        info = subprocess.run(["xwininfo", "-id", words[0]], env=env, capture_output=True, text=True,
                              timeout=30).stdout
        if "IsViewable" in info:
            return True
    return False


def check_drop_down(program, env, folder):
    script = os.path.join(folder, "lists.vum")
    with open(script, "w") as f:
        f.write(SCRIPT)
    wm = xvfb.start_window_manager(env)
    p = None
    try:
        p = xvfb.start_ready([program, script], env, timeout=60)
        lines = xvfb.Lines(p)
        lines.wait_for(2, timeout=30)
        (dx, dy, dw, dh), (bx, by, bw, bh) = ([int(n) for n in line.split()] for line in lines.lines[:2])
        wid = xvfb.wait_for("a window titled Lists", lambda: next(iter(xvfb.windows_titled(env, "Lists")), None))
        cx, cy, _, _ = xvfb.wait_for("the window's place", lambda: (lambda r: r if r[0] > 0 else None)(
            xvfb.client_rect(env, wid)))
        list_at = (cx + dx, cy + dy + dh)

        def click(x, y):
            subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=env, check=True, timeout=30)

        def opened(before):
            # A click on the arrow, which also activates the window again
            # after a click on the desktop took the activation.
            click(cx + dx + dw - 6, cy + dy + dh // 2)
            xvfb.wait_for(f"the list opened (before {before})", lambda: list_shown(env, *list_at, dw))

        def closed(how):
            xvfb.wait_for(f"the list closed by {how}", lambda: not list_shown(env, *list_at, dw), timeout=10)

        ways = [("a click on the desktop", lambda: click(600, 450)),
                ("Escape", lambda: subprocess.run(["xdotool", "key", "Escape"], env=env, check=True, timeout=30)),
                ("a click on the button", lambda: click(cx + bx + bw // 2, cy + by + bh // 2))]
        for how, close in ways:
            opened(how)
            close()
            closed(how)
        lines.wait_until(lambda got: "pressed" in got, timeout=10)
        assert "pressed" in lines.lines, f"the click that closed the list did not press the button: {lines.lines}"
        print("drop-down: its list closes at the desktop, at Escape and at a button, which that click presses")
    finally:
        if p:
            xvfb.stop(p)
        xvfb.stop_window_manager(wm)


def main():
    return xvfb.program_main(TOOLS, "vum-drop-down-",
                             lambda program: [("drop-down", lambda env, folder: check_drop_down(program, env, folder))])


if __name__ == "__main__":
    sys.exit(main())
