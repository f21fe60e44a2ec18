#!/usr/bin/env python3
"""Ctrl-C (SIGINT) on a running script: each case runs `vum SCRIPT` in a
session of its own, sends SIGINT to its process group as a terminal's
Ctrl-C does, and expects "(halted)" on standard error, nothing of the
script after the halted code, and status 1 (an interrupted script is no
success: `vum s.vum && next` must not go on).

    script-halt.py --program VUM [--xvfb]

Without --xvfb the cases run with no display: a loop, a wait, an actor
running inside `view`, one that `view` runs as it makes the window
(no event loop runs), and a script whose standard input is a terminal
that gets Ctrl-C typed. With --xvfb, under Xvfb: a window waiting for
input, an actor that ticks, an actor that runs on, a loop with a window
open; and a script whose layout fails shows its error box: SIGINT to the
group, SIGTERM to the process and SIGTERM to the box each end both, the
box gone from the screen and the status 1. Exits 77 (skipped) when Xvfb
or a tool is missing or the server does not start.
"""
import argparse
import os
import pty
import select
import signal
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pass_timeout import scaled  # noqa: E402
from output_check import report  # noqa: E402
import xvfb  # noqa: E402

SKIP = 77

LOOP = 'print "started"\nforever []\nprint "after"\n'
WAIT = 'print "started"\nwait 60\nprint "after"\n'
BUSY_ACTOR = 'view layout [base rate 20 on-time [print "started" forever []]]\nprint "after"\n'
# An actor that view runs itself, with no event loop to end: the halt goes
# on to the script.
CREATING_ACTOR = 'view/no-wait layout [base on-create [print "started" wait 60]]\nprint "after"\n'
TICKING_ACTOR = ('n: 0\nview layout [base rate 20 on-time [n: n + 1 if n = 2 [print "started"]]]\n'
                 'print "after"\n')
WAITING_VIEW = 'view/no-wait layout [button "x"]\nprint "started"\ndo-events\nprint "after"\n'
LOOP_WITH_WINDOW = 'view/no-wait layout [button "x"]\nprint "started"\nforever []\nprint "after"\n'
FAILING_LAYOUT = 'view/no-wait layout [button "x"]\nview layout [button "y" no-such-facet-word]\n'


def write_script(folder, name, body, title="halt test"):
    path = os.path.join(folder, name + ".vum")
    with open(path, "w") as f:
        f.write(f'Vum [Title: "{title}"]\n' + body)
    return path


def wait_for_text(read, text, timeout):
    end = time.time() + scaled(timeout)
    while time.time() < end:
        if text in read():
            return True
        time.sleep(0.05)
    return False


def halted(program, script, env, failures, what):
    """Runs the script until it has started, interrupts its group, checks
    the output and the status."""
    out_path = script + ".out"
    with open(out_path, "w") as out:
        process = subprocess.Popen([program, script], env=env, stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.STDOUT, start_new_session=True)

    def output():
        with open(out_path, encoding="utf-8", errors="replace") as f:
            return f.read()
    try:
        if not wait_for_text(output, "started", 30):
            failures.append(f"{what}: the script did not start: {output()!r}")
            return
        time.sleep(0.3)
        os.killpg(process.pid, signal.SIGINT)
        try:
            status = process.wait(scaled(20))
        except subprocess.TimeoutExpired:
            failures.append(f"{what}: still running 20 s after SIGINT: {output()!r}")
            return
        shown = output()
        if status != 1 or "(halted)" not in shown or "after" in shown:
            failures.append(f"{what}: status {status}, output {shown!r}")
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def halted_at_terminal(program, script, env, failures):
    """Ctrl-C typed at the terminal the script runs on."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(program, [program, script], env)
    seen = b""

    def read():
        nonlocal seen
        while select.select([fd], [], [], 0)[0]:
            try:
                data = os.read(fd, 4096)
            except OSError:
                break
            if not data:
                break
            seen += data
        return seen.decode("utf-8", "replace")
    try:
        if not wait_for_text(read, "started", 30):
            failures.append(f"terminal: the script did not start: {read()!r}")
            return
        time.sleep(0.3)
        os.write(fd, b"\x03")
        end = time.time() + scaled(20)
        status = None
        while time.time() < end:
            read()
            done, code = os.waitpid(pid, os.WNOHANG)
            if done:
                status = os.waitstatus_to_exitcode(code)
                break
            time.sleep(0.05)
        shown = read()
        if status != 1 or "(halted)" not in shown or "after" in shown:
            failures.append(f"terminal: status {status}, output {shown!r}")
    finally:
        try:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass
        os.close(fd)


def box_window(env, caption):
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    return any(f'"{caption}"' in line for line in tree.splitlines())


def error_box(program, script, env, failures, how):
    """The script's error box is shown; `how` ends it: SIGINT to the group,
    SIGTERM to the process, or SIGTERM to the box's own process."""
    caption = "Box Of " + how
    # A file, not a pipe: a box left behind would hold a pipe open.
    out_path = script + ".out"
    with open(out_path, "w") as out:
        process = subprocess.Popen([program, script], env=env, stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.STDOUT, start_new_session=True)
    what = f"error box, {how}"
    try:
        end = time.time() + scaled(30)
        while time.time() < end and process.poll() is None and not box_window(env, caption):
            time.sleep(0.2)
        if not box_window(env, caption):
            failures.append(f"{what}: no box named {caption!r} (status {process.poll()})")
            return
        if how == "sigint-to-group":
            os.killpg(process.pid, signal.SIGINT)
        elif how == "sigterm-to-process":
            os.kill(process.pid, signal.SIGTERM)
        else:
            boxes = subprocess.run(["pgrep", "-P", str(process.pid)], capture_output=True, text=True).stdout.split()
            if len(boxes) != 1:
                failures.append(f"{what}: the box's process is not one child: {boxes}")
                return
            os.kill(int(boxes[0]), signal.SIGTERM)
        try:
            status = process.wait(scaled(20))
        except subprocess.TimeoutExpired:
            failures.append(f"{what}: the process still runs 20 s after the signal")
            return
        with open(out_path, encoding="utf-8", errors="replace") as f:
            out = f.read()
        if status != 1 or "no-such-facet-word" not in out:
            failures.append(f"{what}: status {status}, output {out!r}")
        gone = time.time() + scaled(10)
        while time.time() < gone and box_window(env, caption):
            time.sleep(0.2)
        if box_window(env, caption):
            failures.append(f"{what}: the box outlived its process")
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--xvfb", action="store_true")
    args = ap.parse_args()
    program = os.path.abspath(args.program)
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        # A script at a terminal opens the console's history: in a home of
        # the test's own, never the user's.
        home = dict(HOME=folder, XDG_CONFIG_HOME=os.path.join(folder, "config"))
        if not args.xvfb:
            env = dict(os.environ, VUM_DISPLAY="headless", **home)
            env.pop("DISPLAY", None)
            for name, body in (("loop", LOOP), ("wait", WAIT), ("busy-actor", BUSY_ACTOR),
                               ("creating-actor", CREATING_ACTOR)):
                halted(program, write_script(folder, name, body), env, failures, f"no display, {name}")
            halted_at_terminal(program, write_script(folder, "terminal", LOOP), dict(env, TERM="dumb"), failures)
        else:
            missing = [t for t in ("Xvfb", "xwininfo", "pgrep") if not shutil.which(t)]
            if missing:
                print("skipped: missing " + " ".join(missing))
                return SKIP
            server, display = xvfb.start_xvfb()
            if not server:
                print("skipped: Xvfb did not start")
                return SKIP
            try:
                env = dict(os.environ, DISPLAY=display, **home)
                env.pop("VUM_DISPLAY", None)
                for name, body in (("waiting-view", WAITING_VIEW), ("ticking-actor", TICKING_ACTOR),
                                   ("busy-actor", BUSY_ACTOR), ("loop-with-window", LOOP_WITH_WINDOW)):
                    halted(program, write_script(folder, name, body), env, failures, f"display, {name}")
                for how in ("sigint-to-group", "sigterm-to-process", "sigterm-to-box"):
                    script = write_script(folder, "box-" + how, FAILING_LAYOUT, title="Box Of " + how)
                    error_box(program, script, env, failures, how)
            finally:
                server.kill()
                server.wait()
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
