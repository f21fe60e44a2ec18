#!/usr/bin/env python3
"""A display that is named but cannot be opened is no display at all, as a
person meets it:

- `vum` in a tmux pane with DISPLAY naming a display no server holds shows
  one line saying so, then the terminal console's banner and prompt; it
  takes typed lines (the clipboard lives in the process then, and says
  nothing more) and ends with status 0 at Ctrl-D.
- A script that opens a window under such a DISPLAY runs headless and says
  so once on standard error; so does one under a server that takes the
  connection and never answers, within a few seconds instead of hanging.
  A control character in the name shows as "?".
- Nothing is said with DISPLAY unset, nor with VUM_DISPLAY=headless.
- With --xvfb: a display that opens still gives the console's window,
  and nothing is said; a script whose first display never answered (the
  attempt left waiting) and that then names one that opens shows its
  window there. Under a server that resets whenever its last client leaves
  (Xvfb without -noreset), a window opens on it at every start: the probe
  that asks whether it opens is not a last client whose leaving makes the
  server refuse SDL's connection that comes next (a race, so many starts).

    unopened-display.py --program VUM [--xvfb]

Exits 77 (skipped) when tmux (or, with --xvfb, Xvfb or xdotool) is missing.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from pass_timeout import scaled  # noqa: E402
from silent_server import SilentServer  # noqa: E402
from tmux_pane import Pane  # noqa: E402
import xvfb  # noqa: E402

SKIP = 77
SCRIPT = """Vum []
view/no-wait [text "hi"]
write-clipboard "kept"
print ["window" length? system/view/screens/1/pane "clipboard" read-clipboard]
"""
SCRIPT_OUTPUT = "window 1 clipboard kept\n"


def message(display):
    return f"vum: cannot open display {display}; running without one\n"


def free_display():
    """A display number no local server holds."""
    for n in range(987, 1100):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return f":{n}"
    raise RuntimeError("no free display number")


def base_env(folder):
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(folder, "config"),
               XDG_CACHE_HOME=os.path.join(folder, "cache"), TERM="xterm")
    for name in ("VUM_DISPLAY", "VUM_GUI_EVENTS", "DISPLAY"):
        env.pop(name, None)
    return env


def check_console(program, folder, failures):
    display = free_display()
    env = base_env(folder)
    pane = Pane(f"vum-unopened-{os.getpid()}", f"DISPLAY={display} {os.path.abspath(program)}", env, folder)

    def expect(text, what):
        if not pane.wait_for(text):
            failures.append(f"console: {what}: {text!r} not on screen:\n{pane.screen().rstrip()}")
            return False
        return True

    try:
        if not expect(message(display) + "--== Vum", "the message before the banner"):
            return
        expect("Type HELP for starting information.\n\n>> ", "the prompt")
        pane.keys("print 6 * 7", "Enter")
        expect(">> print 6 * 7\n42\n>> ", "a typed line")
        pane.keys('write-clipboard "x" read-clipboard', "Enter")
        expect('== "x"\n>> ', "the clipboard in the process")
        pane.keys("C-d")
        expect("exit-status=", "the end at Ctrl-D")
        screen = pane.screen()
        if "exit-status=0" not in screen:
            failures.append(f"console: not status 0 at Ctrl-D:\n{screen.rstrip()}")
        if screen.count("cannot open display") != 1:
            failures.append(f"console: the message shows {screen.count('cannot open display')} times:\n{screen}")
    finally:
        pane.close()


def run_script(program, script, env, timeout=30.0):
    return subprocess.run([program, script], env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          timeout=scaled(timeout))


def check_scripts(program, folder, failures):
    script = os.path.join(folder, "s.vum")
    with open(script, "w") as f:
        f.write(SCRIPT)
    silent = SilentServer()
    unused = free_display()
    try:
        cases = [
            # (what, DISPLAY, VUM_DISPLAY, standard error)
            ("no server", unused, None, message(unused)),
            ("a server that never answers", silent.display(), None, message(silent.display())),
            # A terminal's control sequence in the name does not reach the terminal.
            ("a name with an escape", unused + "\x1b[2J", None, message(unused + "?[2J")),
            ("DISPLAY unset", None, None, ""),
            ("VUM_DISPLAY=headless", unused, "headless", ""),
        ]
        for what, display, vum_display, error in cases:
            env = base_env(folder)
            if display:
                env["DISPLAY"] = display
            if vum_display:
                env["VUM_DISPLAY"] = vum_display
            try:
                r = run_script(program, script, env)
            except subprocess.TimeoutExpired:
                failures.append(f"script, {what}: no end within {scaled(30.0)} s")
                continue
            if (r.returncode, r.stdout, r.stderr) != (0, SCRIPT_OUTPUT, error):
                failures.append(f"script, {what}: status {r.returncode}, output {r.stdout!r}, "
                                f"error {r.stderr!r}; wanted 0, {SCRIPT_OUTPUT!r}, {error!r}")
    finally:
        silent.close()


# The clipboard asks first, under the silent display; the window comes
# after DISPLAY names the server that opens, and is on its 640x480 screen.
LATER_SCRIPT = """Vum []
write-clipboard "kept"
set-env "DISPLAY" "{display}"
view/no-wait [text "hi"]
print ["screen" system/view/screens/1/size]
"""


def check_display_named_later(program, folder, display, failures):
    script = os.path.join(folder, "later.vum")
    with open(script, "w") as f:
        f.write(LATER_SCRIPT.format(display=display))
    silent = SilentServer()
    try:
        r = run_script(program, script, dict(base_env(folder), DISPLAY=silent.display()))
        wanted = (0, "screen 640x480\n", message(silent.display()))
        if (r.returncode, r.stdout, r.stderr) != wanted:
            failures.append(f"{display} named after a silent display: status {r.returncode}, "
                            f"output {r.stdout!r}, error {r.stderr!r}; wanted {wanted}")
    except subprocess.TimeoutExpired:
        failures.append(f"{display} named after a silent display: no end within {scaled(30.0)} s")
    finally:
        silent.close()


RESET_SCRIPT = """Vum []
view/no-wait [text "hi"]
print system/view/screens/1/size
"""


def check_resetting_server(program, folder, failures, starts=100):
    server, display = xvfb.start_xvfb(resetting=True)
    if not server:
        failures.append("resetting server: Xvfb did not start")
        return
    try:
        script = os.path.join(folder, "reset.vum")
        with open(script, "w") as f:
            f.write(RESET_SCRIPT)
        env = dict(base_env(folder), DISPLAY=display)
        for i in range(starts):
            r = run_script(program, script, env)
            if (r.returncode, r.stdout) != (0, "640x480\n"):
                failures.append(f"resetting server, start {i + 1}: status {r.returncode}, output {r.stdout!r}, "
                                f"error {r.stderr!r}; wanted the window on the 640x480 screen")
                return
    finally:
        xvfb.end_process(server, "Xvfb")


def check_display_that_opens(program, folder, failures):
    server, display = xvfb.start_xvfb()
    if not server:
        print("skipped: Xvfb did not start")
        return SKIP
    try:
        check_display_named_later(program, folder, display, failures)
        check_resetting_server(program, folder, failures)
    except BaseException:
        server.terminate()
        raise
    env = dict(base_env(folder), DISPLAY=display)
    pane = Pane(f"vum-opened-{os.getpid()}", os.path.abspath(program), env, folder)
    try:
        end = time.time() + scaled(xvfb.WAIT)
        while time.time() < end and not xvfb.windows_titled(env, "Vum Console"):
            time.sleep(0.1)
        if not xvfb.windows_titled(env, "Vum Console"):
            failures.append(f"display {display}: no console window; the pane shows:\n{pane.screen().rstrip()}")
        elif pane.screen().strip():
            failures.append(f"display {display}: the pane shows:\n{pane.screen().rstrip()}")
    finally:
        pane.close()
        xvfb.end_process(server, "Xvfb")
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--xvfb", action="store_true")
    args = ap.parse_args()
    tools = ["tmux"] + (["Xvfb", "xdotool"] if args.xvfb else [])
    missing = [t for t in tools if not shutil.which(t)]
    if missing:
        print("skipped: missing " + " ".join(missing))
        return SKIP
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        if args.xvfb:
            if check_display_that_opens(args.program, folder, failures) == SKIP:
                return SKIP
        else:
            check_console(args.program, folder, failures)
            check_scripts(args.program, folder, failures)
    for f in failures:
        print("FAIL " + f)
    if not failures:
        print("passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
