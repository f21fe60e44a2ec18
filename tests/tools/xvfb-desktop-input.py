#!/usr/bin/env python3
"""Input at a desktop (openbox under Xvfb), given with xdotool as a person
gives it. A drop-down's open list, opened by a click on its arrow, closes
at a click on the desktop, at Escape, and at a click on a button of its
window, which that click also presses (its list is a window of its own on
the screen, found by its place below the drop-down); after each, the next
click on the button presses it. A click on a window
disabled under its modal dialog leaves the dialog the active window, as
the window manager tells it. Each step waits for what it checks (the list
shown or gone, the line the button prints, the active window), never for
a time.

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


MODAL_SCRIPT = """Vum [Title: "A window under its modal dialog"]
main: layout [title "Main" button "x"]
main/offset: 20x60
view/no-wait main
dialog: layout [title "Dialog" text "modal"]
dialog/offset: 300x200
view/no-wait/flags dialog 'modal
print "ready"
do-events
"""


def active_window(env):
    """The window the window manager names active, as a number (0: none)."""
    out = subprocess.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], env=env, capture_output=True, text=True,
                         timeout=30).stdout
    return int(out.split("#")[-1].split(",")[0].strip(), 16) if "#" in out else 0


def check_modal_owner(program, env, folder):
    script = os.path.join(folder, "modal.vum")
    with open(script, "w") as f:
        f.write(MODAL_SCRIPT)
    p = xvfb.start_ready([program, script], env, timeout=60)
    try:
        main = int(xvfb.wait_for("a window titled Main", lambda: next(iter(xvfb.windows_titled(env, "Main")), None)))
        dialog = int(xvfb.wait_for("a window titled Dialog",
                                   lambda: next(iter(xvfb.windows_titled(env, "Dialog")), None)))
        # A click on the desktop first: from none active, only the program
        # can make the dialog active again after the click on its owner.
        subprocess.run(["xdotool", "mousemove", "600", "450", "click", "1"], env=env, check=True, timeout=30)
        xvfb.wait_for("no window active after a click on the desktop", lambda: active_window(env) == 0)
        subprocess.run(["xdotool", "mousemove", "--window", str(main), "5", "5", "click", "1"], env=env, check=True,
                       timeout=30)
        try:
            xvfb.wait_for("the dialog active", lambda: active_window(env) == dialog, timeout=10)
        except AssertionError:
            raise AssertionError(f"a click on the disabled owner left {active_window(env):#x} active, "
                                 f"not its dialog {dialog:#x} (the owner is {main:#x})")
        print("modal: a click on its disabled owner leaves the dialog active")
    finally:
        xvfb.stop(p)


def check_drop_down(program, env, folder):
    script = os.path.join(folder, "lists.vum")
    with open(script, "w") as f:
        f.write(SCRIPT)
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

        def button():
            click(cx + bx + bw // 2, cy + by + bh // 2)

        def pressed(count, what):
            lines.wait_until(lambda got: got.count("pressed") >= count, timeout=10)
            assert lines.lines.count("pressed") == count, \
                f"{what}: the button printed {lines.lines.count('pressed')} times, not {count}: {lines.lines}"

        # (how the list closes, whether that click presses the button)
        ways = [("a click on the desktop", lambda: click(600, 450), False),
                ("Escape", lambda: subprocess.run(["xdotool", "key", "Escape"], env=env, check=True, timeout=30),
                 False),
                ("a click on the button", button, True)]
        count = 0
        for how, close, presses in ways:
            opened(how)
            close()
            closed(how)
            if presses:
                count += 1
                pressed(count, f"the click that closed the list ({how})")
            # The next click reaches what it lands on, the list being gone.
            button()
            count += 1
            pressed(count, f"the click after the list closed by {how}")
        print("drop-down: its list closes at the desktop, at Escape and at a button, which that click presses; "
              "the click after each reaches the button")
    finally:
        if p:
            xvfb.stop(p)


def at_desktop(program, env, folder):
    wm = xvfb.start_window_manager(env)
    failures = []
    try:
        for name, check in (("drop-down", check_drop_down), ("modal", check_modal_owner)):
            try:
                check(program, env, folder)
            except AssertionError as e:
                failures.append(f"{name}: {e}")
    finally:
        xvfb.stop_window_manager(wm)
    assert not failures, "; ".join(failures)


def main():
    return xvfb.program_main(TOOLS, "vum-desktop-input-",
                             lambda program: [("desktop input", lambda env, folder: at_desktop(program, env, folder))])


if __name__ == "__main__":
    sys.exit(main())
