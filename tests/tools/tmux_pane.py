"""A program in a tmux pane of its own, as a person at a terminal sees it:
keys are sent to it and its screen is read back. The pane outlives the
program by 30 s and then shows `exit-status=N`, so a test can read how it
ended.

    import tmux_pane   # with this folder on sys.path
    program = tmux_pane.program_if_tmux()   # None: return tmux_pane.SKIP
    pane = tmux_pane.Pane(socket, command, env, folder)
    pane = tmux_pane.terminal_console(program, config, socket)
    expect = tmux_pane.expecter(failures)
"""
import argparse
import os
import shutil
import subprocess
import termios
import time

from pass_timeout import scaled

SKIP = 77


def program_if_tmux():
    """The program --program names; None, once that is said, when tmux is
    not installed (the test is then skipped: SKIP)."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    args = ap.parse_args()
    if not shutil.which("tmux"):
        print("tmux is not installed: skipped")
        return None
    return args.program


def expecter(failures):
    """expect(pane, text, what, count=1): waits for the text to show on the
    pane (count times); when it does not, a failure naming `what`, with
    what the pane shows (100 columns a line), goes to `failures`."""
    def expect(pane, text, what, count=1):
        if not pane.wait_for(text, count=count):
            shown = "\n".join(line[:100] for line in pane.screen().rstrip().split("\n"))
            failures.append(f"{what}: {text!r} not on screen:\n{shown}")
    return expect


class Pane:
    """`command` (a shell command line) in a new tmux server on the
    socket, `size` columns and rows, started in `folder`. `scrollback`
    lines above the screen are read back with it."""

    def __init__(self, socket, command, env, folder=None, size=(100, 30), scrollback=0):
        self.socket = socket
        self.env = env
        self.scrollback = scrollback
        where = ["-c", folder] if folder else []
        subprocess.run(["tmux", "-L", socket, "new-session", "-d", *where, "-x", str(size[0]), "-y", str(size[1]),
                        f"{command}; echo exit-status=$?; sleep 30"], env=env, check=True)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, *args], env=self.env, capture_output=True,
                              text=True).stdout

    def keys(self, *keys):
        subprocess.run(["tmux", "-L", self.socket, "send-keys", *keys], env=self.env, check=True,
                       capture_output=True)

    def paste(self, text):
        self.tmux("set-buffer", "--", text)
        self.tmux("paste-buffer")

    def screen(self):
        """What the pane shows; -J joins wrapped lines, so a long line
        reads as one."""
        above = ["-S", str(-self.scrollback)] if self.scrollback else []
        return self.tmux("capture-pane", "-p", "-J", *above)

    def wait_for(self, text, timeout=30.0, count=1):
        """True once the text shows on the screen (count times)."""
        return self.wait_until(lambda: self.screen().count(text) >= count, timeout)

    def wait_until(self, test, timeout=30.0):
        """True once test() is."""
        end = time.time() + scaled(timeout)
        while time.time() < end:
            if test():
                return True
            time.sleep(0.05)
        return False

    def editing(self):
        """True while a line editor holds the terminal: it reads keys one
        by one and echoes them itself. Otherwise the terminal is in its own
        line mode, as during an evaluation, where Ctrl-C halts."""
        fd = os.open(self.tmux("display", "-p", "#{pane_tty}").strip(), os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            return not termios.tcgetattr(fd)[3] & termios.ICANON
        finally:
            os.close(fd)

    def failing(self, e):
        """The failure, with what the pane shows: the program's own message
        if it ended."""
        return AssertionError(f"{e}; the pane shows:\n{self.screen().rstrip()}")

    def close(self):
        self.tmux("kill-server")


def console_env(config):
    """The environment of the terminal console: its settings under
    `config`, and no display (one would make it the console's window)."""
    env = dict(os.environ, XDG_CONFIG_HOME=config, TERM="xterm")
    env.pop("DISPLAY", None)
    return env


def terminal_console(program, config, socket, folder=None, locale=None, command=None):
    """The terminal console (or `command`, a shell line that runs it) in a
    120x40 pane, once its first prompt shows."""
    line = command or os.path.abspath(program)
    if locale:
        line = f"env LC_ALL={locale} LANG={locale} " + line
    pane = Pane(socket, line, console_env(config), folder, size=(120, 40), scrollback=200)
    pane.wait_for(">> ")
    return pane
