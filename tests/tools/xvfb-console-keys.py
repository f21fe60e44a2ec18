#!/usr/bin/env python3
"""The console's window takes what is typed at a desktop (openbox under
Xvfb, keys and clicks sent by xdotool), as a person types it:

- after a lone Alt tap, a menu of the bar opened by a click and closed by
  one Escape, or an Alt+F4 that closed a window `view/no-wait` opened
  (Alt still held as the console gets the focus back), the next line
  typed reaches the input and runs: the menu bar keeps no key;
- Up passes over history entries that cannot be an input line (a string
  holding a NUL, a binary!) and recalls the line before them, which runs
  as shown;
- text of other scripts typed by xdotool (Cyrillic, CJK, an emoji,
  combining marks), for which it remaps a spare key at each character,
  reaches the input as typed;
- a middle click pastes the primary selection (what was last selected
  anywhere) into the input;
- the window manager sizes the window no smaller than the 100x100 the
  settings keep;
- the settings dialog closes on Escape, and the console's close box ends
  the console while that dialog is open (opened by a typed line or by
  Alt+O): the dialog's edits are dropped as Cancel drops them, the
  history is saved.

Each line the test types writes a file; the test waits for that file (or
a window, or the active one), never for a time. Exits 77 (skipped) when
Xvfb or a tool is missing or the server does not start. --keep DIR leaves
the files and the screenshots there.
"""
import argparse
import os
import subprocess
import sys
import tempfile

TOOLS = ["Xvfb", "xdotool", "xwininfo", "xprop", "openbox", "tmux", "xwd", "convert", "xclip"]
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import xvfb  # noqa: E402
from tmux_pane import Pane  # noqa: E402

MANAGER = {}


def shown_windows(env):
    """The program's windows on the screen: the console's, a menu open
    over it, a window it opened."""
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "^vum$"], env=env, capture_output=True,
                          text=True, timeout=30).stdout.split()


def active_window(env):
    return subprocess.run(["xdotool", "getactivewindow"], env=env, capture_output=True, text=True,
                          timeout=30).stdout.strip()


class Console:
    """The console's window in a tmux pane of its own, with the pointer
    over it."""

    def __init__(self, program, env, folder, name):
        # Files of its own, none left from an earlier run in a kept folder.
        self.env, self.folder, self.name = env, tempfile.mkdtemp(prefix=name + "-", dir=folder), name
        self.pane = Pane(f"vum-keys-{name}-{os.getpid()}", program, env, folder)
        try:
            self.rect = xvfb.point_at_console(env, self.pane)
            self.wid = xvfb.console_windows(env)[0]
            xvfb.wait_for("the console active", lambda: active_window(env) == self.wid)
        except BaseException:
            self.pane.close()
            raise

    def type(self, text, delay=30):
        xvfb.xdo(self.env, "type", "--delay", str(delay), text)

    def enter(self, line):
        self.type(line)
        xvfb.xdo(self.env, "key", "Return")

    def runs(self, what, tag):
        """Types a line that writes `tag` to a file, and waits for it."""
        out = os.path.join(self.folder, f"{self.name}-{tag}.txt")
        self.enter(f'write %{out} "{tag}"')
        try:
            xvfb.wait_for(f"the line typed {what}", lambda: os.path.exists(out) and open(out).read() == tag)
        except AssertionError as e:
            self.screenshot(f"{tag}-failed")
            raise self.pane.failing(e) from None

    def screenshot(self, name):
        return xvfb.capture_screen(self.env, os.path.join(self.folder, f"{self.name}-{name}.png"))

    def close(self):
        try:
            self.enter("quit")
            xvfb.wait_for("the program's end", lambda: "exit-status=" in self.pane.screen())
        finally:
            self.pane.close()


def with_console(check):
    def run(program, env, folder):
        if "wm" not in MANAGER:
            MANAGER["wm"] = xvfb.start_window_manager(env)
        console = Console(program, env, folder, check.__name__.replace("check_", ""))
        try:
            check(console)
        except BaseException:
            # A window that keeps the keys would keep the quit too.
            console.pane.close()
            raise
        console.close()
    return run


def check_alt_tap(c):
    c.runs("before the Alt tap", "first")
    xvfb.xdo(c.env, "key", "alt")
    c.runs("after a lone Alt tap", "after-alt")
    xvfb.xdo(c.env, "key", "F10")
    c.runs("after F10", "after-f10")
    print("alt tap: a lone Alt tap and F10 keep no typed key from the input")


def check_menu_escape(c):
    # The window is active before the console's start-up has ended; the
    # click waits, as every other check's first key does, until a line
    # has run.
    c.runs("before the click on the bar", "ready")
    x, y, w, h = c.rect
    xvfb.xdo(c.env, "mousemove", str(x + 18), str(y + 10))
    xvfb.xdo(c.env, "click", "1")
    # The menu is a window of its own: an Escape before it is on the
    # screen would reach the input instead.
    xvfb.wait_for("the File menu", lambda: len(shown_windows(c.env)) > 1)
    xvfb.xdo(c.env, "mousemove", str(x + w // 2), str(y + h // 2))
    xvfb.xdo(c.env, "key", "Escape")
    xvfb.wait_for("the File menu gone", lambda: len(shown_windows(c.env)) == 1)
    c.runs("after Escape closed the menu", "after-escape")
    c.screenshot("after-escape")
    print("menu escape: one Escape closes a menu opened by a click and gives the keyboard back")


def check_alt_f4(c):
    out = os.path.join(c.folder, "alt-f4-recalled.txt")
    c.enter(f'write/append %{out} "x"')
    xvfb.wait_for("the line that writes", lambda: os.path.exists(out))
    c.enter('view/no-wait layout [title "Other" button "x"]')
    other = xvfb.wait_for("the window Other", lambda: xvfb.windows_titled(c.env, "Other"))[0]
    xvfb.wait_for("the window Other active", lambda: active_window(c.env) == other)
    # Alt is still held as the console gets the focus back.
    xvfb.xdo(c.env, "keydown", "alt")
    xvfb.xdo(c.env, "key", "F4")
    try:
        xvfb.wait_for("the window Other closed", lambda: not xvfb.windows_titled(c.env, "Other"))
        xvfb.wait_for("the console active again", lambda: active_window(c.env) == c.wid)
    finally:
        xvfb.xdo(c.env, "keyup", "alt")
    # Up and Enter are the input's too: the line before last runs again.
    xvfb.xdo(c.env, "key", "Up")
    xvfb.xdo(c.env, "key", "Up")
    xvfb.xdo(c.env, "key", "Return")
    try:
        xvfb.wait_for("the line recalled by Up, Up after Alt+F4", lambda: open(out).read() == "xx")
    except AssertionError as e:
        c.screenshot("alt-f4-failed")
        raise c.pane.failing(e) from None
    c.runs("after Alt+F4 closed a window", "after-alt-f4")
    print("alt+f4: the console takes typing at once after Alt+F4 closed a window it opened")


def check_history(c):
    # Newest first: the line typed before them is the one Up must reach.
    c.enter("1 + 41")
    # This line takes itself from the history as it runs.
    c.enter('h: system/console/history  remove h  insert h reduce ["print {x^@y}" #{414243}]')
    xvfb.xdo(c.env, "key", "Up")
    xvfb.xdo(c.env, "key", "Return")
    text = xvfb.screen_lines(c.env, c.folder, "history.txt")
    assert ">> 1 + 41 == 42 " in text.split("insert h reduce", 1)[-1], \
        f"Up and Enter after entries that are no line: the console shows {text[-300:]!r}"
    c.runs("after the recalled line", "after-history")
    print("history: Up passes over a string holding a NUL and a binary!, and the line it recalls runs as shown")


# What xdotool types, each character a key it maps for the moment.
SCRIPTS = ["привет мир", "中文字符", "日本語のテキスト", "😀 🎉", "é ñ ü", "e\u0301a\u0300o\u0308", "Ωμέγα"]


def check_other_scripts(c):
    for n, text in enumerate(SCRIPTS):
        out = os.path.join(c.folder, f"{c.name}-{n}.txt")
        c.type(f"write %{out} {{")
        # A key stays bound for half the delay: a reader as busy as the
        # machine may be meets that, one reading the mapping only when
        # it gets round to the key does not.
        c.type(text, delay=200)
        c.type("}")
        xvfb.xdo(c.env, "key", "Return")
        got = xvfb.wait_for(f"the file of line {n}", lambda: os.path.exists(out) and open(out, encoding="utf-8").read())
        assert got == text, f"typed {text!r}, the input held {got!r}"
    c.screenshot("scripts")
    print(f"other scripts: {len(SCRIPTS)} lines of Cyrillic, CJK, emoji and combining marks typed as they are")


def check_settings_escape(c):
    closed = os.path.join(c.folder, "settings-closed.txt")
    c.enter(f"gui-console-ctx/show-cfg-dialog  write %{closed} {{closed}}")
    dialog = xvfb.wait_for("the settings dialog", lambda: xvfb.windows_titled(c.env, "Settings"))[0]
    xvfb.wait_for("the settings dialog active", lambda: active_window(c.env) == dialog)
    c.screenshot("settings")
    xvfb.xdo(c.env, "key", "Escape")
    xvfb.wait_for("the settings dialog closed by Escape", lambda: not xvfb.windows_titled(c.env, "Settings"))
    xvfb.wait_for("the line after the dialog", lambda: os.path.exists(closed))
    c.runs("after the settings dialog", "after-settings")
    print("settings escape: Escape closes the settings dialog")


def check_middle_click(c):
    out = os.path.join(c.folder, "middle-click.txt")
    # xclip holds the selection from the background until it ends with
    # the server.
    subprocess.run(["xclip", "-selection", "primary"], input=f'write %{out} "primary"', text=True, env=c.env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True, timeout=30)
    x, y, w, h = c.rect
    xvfb.xdo(c.env, "mousemove", str(x + w // 2), str(y + h // 3))
    xvfb.xdo(c.env, "click", "2")
    xvfb.xdo(c.env, "key", "Return")
    try:
        xvfb.wait_for("the primary selection pasted by a middle click", lambda: os.path.exists(out))
    except AssertionError as e:
        c.screenshot("middle-click-failed")
        raise c.pane.failing(e) from None
    assert open(out).read() == "primary"
    c.screenshot("middle-click")
    print("middle click: a middle click pastes the primary selection into the input")


def check_minimum_size(c):
    # A window manager keeps to the size hints as it sizes a window.
    xvfb.xdo(c.env, "windowsize", c.wid, "300", "200")
    xvfb.wait_for("the console sized", lambda: xvfb.client_rect(c.env, c.wid)[2:] == (300, 200))
    xvfb.xdo(c.env, "windowsize", c.wid, "40", "30")
    xvfb.wait_for("the console's size settled", lambda: xvfb.client_rect(c.env, c.wid)[2:] != (300, 200))
    size = xvfb.client_rect(c.env, c.wid)[2:]
    hints = subprocess.run(["xprop", "-id", c.wid, "WM_NORMAL_HINTS"], env=c.env, capture_output=True, text=True,
                           timeout=30).stdout
    assert size == (100, 100), f"sized to 40x30, the console is {size[0]}x{size[1]}; its size hints: {hints!r}"
    c.runs("after the console was sized", "after-size")
    print("minimum size: the console's window is sized no smaller than the 100x100 its settings keep")


def close_box_over_settings(c, open_settings):
    xvfb.xdo(c.env, "windowmove", c.wid, "20", "40")
    xvfb.xdo(c.env, "windowsize", c.wid, "420", "300")
    xvfb.wait_for("the console moved and sized", lambda: xvfb.client_rect(c.env, c.wid)[2:] == (420, 300))
    # A line of this console's own, for its history.
    c.runs("before the settings dialog", "before-close-box")
    open_settings(c)
    dialog = xvfb.wait_for("the settings dialog", lambda: xvfb.windows_titled(c.env, "Settings"))[0]
    xvfb.wait_for("the settings dialog active", lambda: active_window(c.env) == dialog)
    # An edit the close box must drop, as Cancel would: a background
    # colour typed into its field, at the right of the dialog's first row.
    dx, dy, dw, dh = xvfb.client_rect(c.env, dialog)
    xvfb.xdo(c.env, "mousemove", str(dx + dw - 60), str(dy + 41))
    xvfb.xdo(c.env, "click", "1")
    xvfb.xdo(c.env, "key", "ctrl+a")
    c.type("18.52.86")
    x, y, w, h = xvfb.client_rect(c.env, c.wid)
    c.screenshot("close-box")
    # The close box is the last button at the right of the title bar.
    xvfb.xdo(c.env, "mousemove", str(x + w - 10), str(y - 10))
    xvfb.xdo(c.env, "click", "1")
    try:
        xvfb.wait_for("the program's end by the close box", lambda: "exit-status=" in c.pane.screen())
    except AssertionError as e:
        c.screenshot("close-box-failed")
        raise c.pane.failing(e) from None
    if "exit-status=0" not in c.pane.screen():
        raise c.pane.failing(AssertionError("the close box ended the console with an error"))
    saved = open(os.path.join(c.env["XDG_CONFIG_HOME"], "vum", "Vum-Console", "console-cfg.vum"),
                 encoding="utf-8").read()
    line_file = os.path.join(c.folder, f"{c.name}-before-close-box.txt")
    assert line_file in saved, f"the close box did not save the history: {saved!r}"
    assert "18.52.86" not in saved, f"the close box applied the dialog's edit: {saved!r}"


# The settings dialog opened while code runs (a typed line), and while the
# console waits for input (its key).
def check_close_box_over_settings_from_line(c):
    close_box_over_settings(c, lambda c: c.enter("gui-console-ctx/show-cfg-dialog"))
    print("close box: the console's close box ends it while the settings dialog a line opened is open, its edits "
          "dropped")


def check_close_box_over_settings_from_key(c):
    close_box_over_settings(c, lambda c: xvfb.xdo(c.env, "key", "alt+o"))
    print("close box: the console's close box ends it while the settings dialog Alt+O opened is open, its edits "
          "dropped")


CHECKS = [check_alt_tap, check_menu_escape, check_alt_f4, check_history, check_other_scripts, check_settings_escape,
          check_middle_click, check_minimum_size, check_close_box_over_settings_from_line,
          check_close_box_over_settings_from_key]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--keep")
    ap.add_argument("--only")
    args = ap.parse_args()
    program = os.path.abspath(args.program)
    checks = [(check.__name__, with_console(check)) for check in CHECKS
              if not args.only or args.only in check.__name__]
    try:
        return xvfb.run_checks(TOOLS, args.keep, "vum-console-keys-",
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
