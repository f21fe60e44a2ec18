#!/usr/bin/env python3
"""A fatal report a GUI user sees: the runtime error's box on a real X
display.

- headless: with VUM_DISPLAY=headless, a runtime error of a process whose
  boxes are on prints its report on standard error and ends with its
  number at once (the box's child shows nothing and waits for nobody).
- display: under Xvfb the same process shows a window named "Vum App
  Error" (found by its name in the window tree: its WM_NAME is UTF-8,
  which `xdotool search --name` does not read) and is still running while
  the box is open; Return closes the box, and the process then ends with
  the error's number, the report on standard error.
- script: a script that has shown a window and then raises an error it
  does not catch writes the error's report on standard error and shows it
  in a box
  captioned with the script's title; Return closes it and the process
  ends with status 1. A script run headless shows none and waits for
  nobody.

Exits 77 (skipped) when Xvfb or a tool is missing or the server does not
start.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from output_check import report  # noqa: E402
import xvfb  # noqa: E402

SKIP = 77
TOOLS = ["Xvfb", "xdotool", "xwininfo"]
REPORT = "*** Runtime Error 6: "

SCRIPT = 'Vum [Title: "Sums of Ours"]\nview/no-wait layout [button "x"]\nprint 1 / 0\n'
SCRIPT_REPORT = "*** Math Error: attempt to divide by zero"


def box_window(env, caption="Vum App Error"):
    """The id of the window named caption, or None."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    for line in tree.splitlines():
        if f'"{caption}"' in line:
            return line.split()[0]
    return None


def close_box(process, caption, env, failures, what):
    """Waits for the box named caption, checks that the process waits for
    it, closes it with Return and waits for the process's end."""
    window = None
    deadline = time.time() + 30
    while window is None and time.time() < deadline and process.poll() is None:
        time.sleep(0.2)
        window = box_window(env, caption)
    if window is None:
        failures.append(f"{what}: no window named {caption}")
    else:
        time.sleep(0.5)
        if process.poll() is not None:
            failures.append(f"{what}: the process ended with the box open")
        subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "Return"], env=env, timeout=30)
    try:
        process.wait(30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        failures.append(f"{what}: the process did not end once the box closed")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--program", required=True)
    args = parser.parse_args()
    failures = []

    env = dict(os.environ, VUM_DISPLAY="headless")
    started = time.time()
    run = subprocess.run([args.probe, "runtime-error-box"], env=env, capture_output=True, text=True, timeout=60)
    if run.returncode != 6 or not run.stderr.startswith(REPORT):
        failures.append(f"headless: status {run.returncode}, stderr {run.stderr!r}")
    if time.time() - started > 10:
        failures.append("headless: the process waited")
    script = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"error-box-{os.getpid()}.vum")
    with open(script, "w") as f:
        f.write(SCRIPT)
    started = time.time()
    run = subprocess.run([args.program, script], env=env, capture_output=True, text=True, timeout=60)
    if run.returncode != 1 or SCRIPT_REPORT not in run.stderr:
        failures.append(f"headless script: status {run.returncode}, stderr {run.stderr!r}")
    if time.time() - started > 10:
        failures.append("headless script: the process waited")

    missing = [t for t in TOOLS if not shutil.which(t)]
    if missing:
        print("skipped: missing " + " ".join(missing))
        os.unlink(script)
        return SKIP if not failures else report(failures)
    server, display = xvfb.start_xvfb()
    if not server:
        print("skipped: Xvfb did not start")
        os.unlink(script)
        return SKIP if not failures else report(failures)
    try:
        env = dict(os.environ, DISPLAY=display)
        env.pop("VUM_DISPLAY", None)
        probe = subprocess.Popen([args.probe, "runtime-error-box"], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True)
        close_box(probe, "Vum App Error", env, failures, "display")
        err = probe.stderr.read()
        if probe.returncode != 6 or not err.startswith(REPORT):
            failures.append(f"display: status {probe.returncode}, stderr {err!r}")
        runner = subprocess.Popen([args.program, script], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, text=True)
        close_box(runner, "Sums of Ours", env, failures, "script")
        err = runner.stderr.read()
        if runner.returncode != 1 or SCRIPT_REPORT not in err:
            failures.append(f"script: status {runner.returncode}, stderr {err!r}")
    finally:
        os.unlink(script)
        server.kill()
        server.wait()
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
