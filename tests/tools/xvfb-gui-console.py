#!/usr/bin/env python3
"""The console's window at a desktop, under Xvfb, as a person meets it.

- `vum` started in a tmux pane with DISPLAY set opens the window "Vum
  Console"; typed with xdotool, "1 + 2" and Return give "== 3", and Ctrl+C
  during `forever []` gives "(halted)" and a prompt that answers again;
  `quit` ends the program with status 0.
- The menu bar opened by a click: File > Quit writes the settings file and
  ends the program with status 0.
- `vum > out`, `vum < in` and `vum script.vum` run on the terminal and open
  no window.
- Text selected with the mouse (xdotool's mousedown, mousemove, mouseup)
  and copied with Ctrl+C reads back through `xclip -o -selection
  clipboard`, also while code runs; text given to xclip and pasted with
  Shift+Insert arrives in the input.
- The screen captured with xwd equals the window's back buffer (an event
  script's `shot`) pixel for pixel.
- After a zoom by Ctrl and the wheel, a long line wrapped inside a word and
  a long input undone, the input line is on the window's last row; text
  colours chosen in the settings stay after a zoom.

The console's lines are read back through the console itself: a typed
`write` of its terminal's lines to a file.

Exits 77 (skipped) when Xvfb or a tool is missing or the server does not
start. --keep DIR leaves the captures there.
"""
import argparse
import os
import subprocess
import sys
import time

TOOLS = ["Xvfb", "xwd", "convert", "xdotool", "xwininfo", "tmux", "xclip"]

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import xvfb  # noqa: E402
from xvfb import console_windows, point_at_console, screen_lines, wait_for, xdo  # noqa: E402
from tmux_pane import Pane  # noqa: E402


def shown_windows(env):
    """The program's windows on the screen: the console's, and a menu
    open over it."""
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "^vum$"], env=env, capture_output=True,
                          text=True, timeout=30).stdout.split()


def check_console(program, env, folder):
    pane = Pane(f"vum-gui-console-{os.getpid()}", program, env, folder)
    try:
        x, y, w, h = point_at_console(env, pane)
        xdo(env, "type", "--delay", "40", "1 + 2")
        xdo(env, "key", "Return")
        text = screen_lines(env, folder, "first.txt")
        assert ">> 1 + 2 == 3 " in text, f"the console shows {text[-300:]!r}"
        xdo(env, "type", "--delay", "40", "forever []")
        xdo(env, "key", "Return")
        time.sleep(0.5)
        xdo(env, "key", "ctrl+c")
        time.sleep(0.3)
        text = screen_lines(env, folder, "halted.txt")
        assert ">> forever [] (halted) >> " in text, f"after Ctrl+C the console shows {text[-300:]!r}"
        xdo(env, "type", "--delay", "40", "quit")
        xdo(env, "key", "Return")
        wait_for("the program's end", lambda: "exit-status=" in pane.screen())
        assert "exit-status=0" in pane.screen(), f"the pane shows {pane.screen()!r}"
    finally:
        pane.close()
    print("console: a window at a desktop; 1 + 2 gives 3, Ctrl+C halts forever [], quit gives status 0")


def check_menu_quit(program, env, folder):
    """The menu bar opened by a click, and File > Quit: the settings file
    written, status 0."""
    config = os.path.join(folder, "menu-config")
    os.makedirs(config, exist_ok=True)
    env = dict(env, XDG_CONFIG_HOME=config)
    saved = os.path.join(config, "vum", "Vum-Console", "console-cfg.vum")
    pane = Pane(f"vum-gui-menu-{os.getpid()}", program, env, folder)
    try:
        x, y, w, h = point_at_console(env, pane)
        time.sleep(0.5)
        assert not os.path.exists(saved), "the settings were written before the end"
        # "File" at the bar's left end; "Quit" the third line of its menu,
        # under the separator.
        xdo(env, "mousemove", str(x + 18), str(y + 10))
        xdo(env, "click", "1")
        # The menu is a window of its own: a click before it is on the
        # screen lands on the console instead.
        wait_for("File menu", lambda: len(shown_windows(env)) > 1)
        xdo(env, "mousemove", str(x + 40), str(y + MENU_BAND + 47))
        xdo(env, "click", "1")
        wait_for("the program's end", lambda: "exit-status=" in pane.screen())
        assert "exit-status=0" in pane.screen(), f"the pane shows {pane.screen()!r}"
        assert os.path.exists(saved), "no settings file"
        with open(saved) as f:
            text = f.read()
        assert text.startswith("Vum [") and 'Purpose: "Vum Console Configuration File"' in text, text[:200]
    finally:
        pane.close()
    print("menu: File opened by a click, Quit writes the settings and gives status 0")


def check_no_window(program, env, folder):
    script = os.path.join(folder, "s.vum")
    with open(script, "w") as f:
        f.write('Vum []\nwait 1\nprint "script done"\n')
    feed = os.path.join(folder, "in.txt")
    with open(feed, "w") as f:
        f.write("wait 1\nprint 5 * 5\n")
    out = os.path.join(folder, "out.txt")
    runs = [("vum > out", f"{program} > {out}"), ("vum < in", f"{program} < {feed}"),
            ("vum s.vum", f"{program} {script}")]
    for n, (name, command) in enumerate(runs):
        # A server of its own each: one just killed may still hold its socket.
        pane = Pane(f"vum-gui-none-{os.getpid()}-{n}", command, env, folder)
        try:
            if name == "vum > out":
                time.sleep(1.0)
                pane.keys("print 6 * 7", "Enter")
                time.sleep(1.0)
                assert not console_windows(env), f"{name} opened a window"
                pane.keys("C-d")
            else:
                time.sleep(0.6)
                assert not console_windows(env), f"{name} opened a window"
            wait_for(f"the end of {name}", lambda: "exit-status=" in pane.screen())
            assert "exit-status=0" in pane.screen(), f"{name}: {pane.screen()!r}"
            shown = pane.screen() + (open(out).read() if name == "vum > out" else "")
            want = {"vum > out": "\n>> 42\n", "vum < in": "25", "vum s.vum": "script done"}[name]
            assert want in shown, f"{name} shows {shown!r}"
        finally:
            pane.close()
    print("no window: vum > out, vum < in and vum s.vum run on the terminal")


# Rows of 17 pixels, characters 9.1 pixels wide after a margin of 3: the
# default font, as the headless tests measure it; the menu bar's band
# stands above them in the window's client area.
ROW, COL, MARGIN, MENU_BAND = 17, 9.1, 3, 21


def at(x, y, line, index):
    """The screen point in the middle of line `line`'s row, at the caret
    position before character `index` (both from 1)."""
    return str(x + int(MARGIN + COL * (index - 1) + 1)), str(y + MENU_BAND + ROW * (line - 1) + ROW // 2)


def check_clipboard(program, env, folder):
    pane = Pane(f"vum-gui-clipboard-{os.getpid()}", program, env, folder)
    owner = None
    try:
        x, y, w, h = point_at_console(env, pane)
        # The banner takes lines 1 to 3, this input line 4, its output 5 to 7.
        xdo(env, "type", "--delay", "20", 'print "abcdef^/ghijkl^/mnopqr"')
        xdo(env, "key", "Return")

        def row_written(line):
            # Dark pixels of text in the row, on the console's white.
            sw, _, pixels = xvfb.capture_screen(env, os.path.join(folder, "printed.png"))
            top = y + MENU_BAND + ROW * (line - 1)
            return any(pixels[((top + r) * sw + x + c) * 3] < 100 for r in range(ROW) for c in range(4, 60))
        wait_for("the printed lines", lambda: row_written(7))
        xdo(env, "mousemove", *at(x, y, 5, 3))
        xdo(env, "mousedown", "1")
        xdo(env, "mousemove", *at(x, y, 6, 2))
        xdo(env, "mousemove", *at(x, y, 7, 3))
        xdo(env, "mouseup", "1")
        xdo(env, "key", "ctrl+c")

        def clipboard():
            return subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=env, capture_output=True,
                                  text=True, timeout=30).stdout

        copied = wait_for("the copied text", clipboard)
        assert copied == "cdef\nghijkl\nmn", f"the clipboard holds {copied!r}"
        # Still served while code runs (the console runs no loop then).
        xdo(env, "type", "--delay", "20", "wait 2")
        xdo(env, "key", "Return")
        copied = clipboard()
        assert copied == "cdef\nghijkl\nmn", f"during an evaluation the clipboard holds {copied!r}"
        time.sleep(2.0)
        # Another program's text, pasted with Shift+Insert.
        owner = subprocess.Popen(["xclip", "-i", "-selection", "clipboard", "-quiet"], env=env,
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 text=True)
        owner.stdin.write("40 + 2")
        owner.stdin.close()
        wait_for("xclip's text", lambda: clipboard() == "40 + 2")
        xdo(env, "key", "shift+Insert")
        xdo(env, "key", "Return")
        text = screen_lines(env, folder, "pasted.txt")
        assert ">> 40 + 2 == 42 " in text, f"after the paste the console shows {text[-300:]!r}"
        xdo(env, "type", "--delay", "40", "quit")
        xdo(env, "key", "Return")
        wait_for("the program's end", lambda: "exit-status=" in pane.screen())
    finally:
        if owner and owner.poll() is None:
            owner.kill()
            owner.wait()
        pane.close()
    print("clipboard: a mouse selection copied with Ctrl+C reads back through xclip, also while code runs, "
          "and xclip's text pasted with Shift+Insert arrives in the input")


def red_caret(screen, rect):
    """The top (from the rectangle's top) and height of the red caret
    within the rectangle of the screen, or None."""
    sw, sh, pixels = screen
    x, y, w, h = rect
    for py in range(min(h, sh - y)):
        row = pixels[((y + py) * sw + x) * 3:((y + py) * sw + x + w) * 3]
        at = next((i for i in range(0, len(row), 3) if row[i:i + 3] == b"\xff\x00\x00"), None)
        if at is None:
            continue
        height = 0
        while py + height < sh - y and pixels[((y + py + height) * sw + x) * 3 + at:][:3] == b"\xff\x00\x00":
            height += 1
        return py, height
    return None


def check_look(program, env, folder):
    """What the window shows after a zoom, a long input undone, a line
    wrapped inside a word and colours chosen in the settings: the input
    line on the window's last row each time (its caret made red and
    steady), the colours kept after a zoom. The captures are kept for a
    person to look at."""
    # The whole window on the screen, which is 640x480.
    config = os.path.join(folder, "look-config")
    os.makedirs(os.path.join(config, "vum", "Vum-Console"), exist_ok=True)
    with open(os.path.join(config, "vum", "Vum-Console", "console-cfg.vum"), "w") as f:
        f.write('Vum [Purpose: "Vum Console Configuration File"] win-pos: (0, 0) win-size: 600x400')
    env = dict(env, XDG_CONFIG_HOME=config)
    pane = Pane(f"vum-gui-look-{os.getpid()}", program, env, folder)
    try:
        x, y, w, h = point_at_console(env, pane)
        text = (x, y + MENU_BAND, w - 20, h - MENU_BAND)

        def at_bottom(name):
            def test():
                caret = red_caret(xvfb.capture_screen(env, os.path.join(folder, name)), text)
                return caret if caret and caret[0] + caret[1] <= text[3] < caret[0] + 2 * caret[1] else None
            try:
                return wait_for(f"the caret on the last row ({name})", test)
            except AssertionError:
                raise AssertionError(f"{name}: the caret is at {red_caret(xvfb.capture_screen(env, os.path.join(folder, name)), text)}"
                                     f" in a text area {text[3]} high") from None

        xdo(env, "type", "--delay", "10", "c: gui-console-ctx  c/caret-rate: c/caret/rate: none  "
            "c/caret-clr: c/caret/color: 255.0.0  repeat i 2000 [print i]")
        xdo(env, "key", "Return")
        time.sleep(0.5)
        for button in ("4", "4"):
            xdo(env, "keydown", "ctrl")
            xdo(env, "click", button)
            xdo(env, "keyup", "ctrl")
        big = at_bottom("zoomed.png")
        xdo(env, "type", "--delay", "10", "print append/dup copy {} {abcdefghij} 20")
        xdo(env, "key", "Return")
        at_bottom("wrapped.png")
        xdo(env, "type", "--delay", "10", "write-clipboard append/dup copy {} {abcdefghij} 800")
        xdo(env, "key", "Return")
        time.sleep(0.3)
        xdo(env, "key", "ctrl+v")
        time.sleep(0.3)
        xdo(env, "key", "ctrl+z")
        at_bottom("undone.png")
        # White on black, as the settings' colour boxes set them (the
        # dialog itself is driven headless), then a smaller font by the wheel.
        xdo(env, "key", "ctrl+l")
        xdo(env, "type", "--delay", "10", "c/set-font-color 255.255.255  c/set-background 0.0.0  "
            "c/caret-clr: c/caret/color: 255.0.0  print {white on black}")
        xdo(env, "key", "Return")
        xdo(env, "keydown", "ctrl")
        xdo(env, "click", "5")
        xdo(env, "keyup", "ctrl")

        def colours(shot):
            sw, sh, pixels = shot
            band = [pixels[((y + MENU_BAND + py) * sw + x) * 3:((y + MENU_BAND + py) * sw + x + w - 20) * 3]
                    for py in range(0, 3 * big[1])]
            black = sum(row.count(b"\x00\x00\x00") for row in band)
            white = sum(1 for row in band for i in range(0, len(row), 3) if row[i:i + 3] == b"\xff\xff\xff")
            return white, black, white > 50 and black > len(band) * (w - 20) // 2
        shot = xvfb.screen_until(env, os.path.join(folder, "colours.png"), lambda s: colours(s)[2])
        white, black, shown = colours(shot)
        assert shown, f"{white} white and {black} black pixels"
        xdo(env, "type", "--delay", "10", "quit")
        xdo(env, "key", "Return")
        wait_for("the program's end", lambda: "exit-status=" in pane.screen())
    finally:
        pane.close()
    print("look: after a zoom, a wrapped line and an undone long input the input line is on the last row; "
          "the colours chosen stay after a zoom")


def check_back_buffer(program, env, folder):
    shot = os.path.join(folder, "back-buffer.png")
    script = os.path.join(folder, "events.txt")
    with open(script, "w") as f:
        # A blinking caret would change the screen between the shot and
        # the capture: it stops.
        f.write('type "gui-console-ctx/caret-rate: none  gui-console-ctx/caret/rate: none  1 + 2"\n'
                f'key enter\nwait 300\nshot "{shot}"\nwait 4000\n')
    p = subprocess.Popen([program], env=dict(env, VUM_GUI_EVENTS=script), stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        wait_for("the shot", lambda: os.path.exists(shot) and os.path.getsize(shot) > 0)
        wid = console_windows(env)[0]
        x, y, w, h = xvfb.client_rect(env, wid)
        picture = xvfb.read_picture(shot)

        # The part of the window on the screen, read again until the
        # server shows what was presented after the shot.
        def differing():
            screen = xvfb.capture_screen(env, os.path.join(folder, "screen.png"))
            return xvfb.rows_differing(screen, (x, y, w, h), picture, clip=True)

        try:
            wait_for("screen equal to the back buffer", lambda: differing() == 0)
        except AssertionError:
            raise AssertionError(f"{differing()} rows differ from the back buffer") from None
        p.wait(timeout=60)
        assert p.returncode == 0, f"the script's end gave status {p.returncode}: {p.stderr.read()}"
    finally:
        if p.poll() is None:
            p.kill()
            p.wait(timeout=30)
    print("back buffer: the screen shows the console window's back buffer pixel for pixel")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--keep")
    args = ap.parse_args()
    program = os.path.abspath(args.program)
    return xvfb.run_checks(TOOLS, args.keep, "vum-gui-console-",
                           [(check.__name__, lambda env, folder, check=check: check(program, env, folder))
                            for check in (check_console, check_menu_quit, check_no_window, check_clipboard, check_back_buffer,
                                          check_look)],
                           more_env=lambda folder: {"TERM": "xterm", "XDG_CONFIG_HOME": folder,
                                                    "XDG_CACHE_HOME": os.path.join(folder, "cache")},
                           less_env=("VUM_GUI_EVENTS", "TMUX"))


if __name__ == "__main__":
    sys.exit(main())
