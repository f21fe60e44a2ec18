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

Exits 77 (skipped) when Xvfb or a tool is missing or the server does not
start.
"""
import argparse
import importlib.util
import os
import shutil
import subprocess
import sys
import time

SKIP = 77
TOOLS = ["Xvfb", "xdotool", "xwininfo"]
REPORT = "*** Runtime Error 6: "


def load_windows_tool():
    here = os.path.dirname(os.path.abspath(__file__))
    spec = importlib.util.spec_from_file_location("xvfb_windows", os.path.join(here, "xvfb-windows.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def box_window(env):
    """The id of the window named "Vum App Error", or None."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    for line in tree.splitlines():
        if '"Vum App Error"' in line:
            return line.split()[0]
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    args = parser.parse_args()
    failures = []

    env = dict(os.environ, VUM_DISPLAY="headless")
    started = time.time()
    run = subprocess.run([args.probe, "runtime-error-box"], env=env, capture_output=True, text=True, timeout=60)
    if run.returncode != 6 or not run.stderr.startswith(REPORT):
        failures.append(f"headless: status {run.returncode}, stderr {run.stderr!r}")
    if time.time() - started > 10:
        failures.append("headless: the process waited")

    missing = [t for t in TOOLS if not shutil.which(t)]
    if missing:
        print("skipped: missing " + " ".join(missing))
        return SKIP if not failures else report(failures)
    server, display = load_windows_tool().start_xvfb()
    if not server:
        print("skipped: Xvfb did not start")
        return SKIP if not failures else report(failures)
    try:
        env = dict(os.environ, DISPLAY=display)
        env.pop("VUM_DISPLAY", None)
        probe = subprocess.Popen([args.probe, "runtime-error-box"], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True)
        window = None
        deadline = time.time() + 30
        while window is None and time.time() < deadline and probe.poll() is None:
            time.sleep(0.2)
            window = box_window(env)
        if window is None:
            failures.append("display: no window named Vum App Error")
        else:
            time.sleep(0.5)
            if probe.poll() is not None:
                failures.append("display: the process ended with the box open")
            subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "Return"], env=env, timeout=30)
        try:
            probe.wait(30)
        except subprocess.TimeoutExpired:
            probe.kill()
            probe.wait()
            failures.append("display: the process did not end once the box closed")
        err = probe.stderr.read()
        if probe.returncode != 6 or not err.startswith(REPORT):
            failures.append(f"display: status {probe.returncode}, stderr {err!r}")
    finally:
        server.kill()
        server.wait()
    return report(failures)


def report(failures):
    for f in failures:
        print("FAIL " + f)
    if not failures:
        print("ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
