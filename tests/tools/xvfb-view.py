#!/usr/bin/env python3
"""A window shown by `view` on a real X display: the same window (a button,
a field and a check box) is viewed headless, where gui-test/image gives its
picture, and under Xvfb, where xwd captures the screen; the window's part
of the screen must equal the picture pixel for pixel.

Exits 77 (skipped) when Xvfb or a tool is missing or the server does not
start. --keep DIR leaves the pictures (PNG) there to look at.
"""
import argparse
import importlib.util
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
TOOLS = ["Xvfb", "xwd", "convert", "xdotool", "xwininfo"]
HERE = os.path.dirname(os.path.abspath(__file__))

spec = importlib.util.spec_from_file_location("xvfb_windows", os.path.join(HERE, "xvfb-windows.py"))
xvfb = importlib.util.module_from_spec(spec)
spec.loader.exec_module(xvfb)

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


def read_line(p, timeout=60.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        ready, _, _ = select.select([p.stdout], [], [], 0.2)
        if ready:
            return p.stdout.readline().strip()
    return None


def client_rect(env, title):
    wid = xvfb.window_id(env, title)
    info = subprocess.run(["xwininfo", "-id", wid], env=env, capture_output=True, text=True, timeout=30).stdout
    fields = {}
    for line in info.splitlines():
        if ":" in line:
            key, _, value = line.strip().partition(":")
            fields[key.strip()] = value.strip()
    return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
            int(fields["Width"]), int(fields["Height"]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--keep")
    args = ap.parse_args()
    missing = [t for t in TOOLS if not shutil.which(t)]
    if missing:
        print("skipped: missing " + " ".join(missing))
        return SKIP
    folder = args.keep or tempfile.mkdtemp(prefix="vum-view-")
    os.makedirs(folder, exist_ok=True)
    script = os.path.join(folder, "viewed.vum")
    with open(script, "w") as f:
        f.write(SCRIPT)
    picture = os.path.join(folder, "headless.png")
    headless = dict(os.environ, VUM_DISPLAY="headless", VUM_HEADLESS_MONITORS="640x480")
    done = subprocess.run([args.program, script, picture], env=headless, capture_output=True, text=True,
                          timeout=120, stdin=subprocess.DEVNULL)
    if done.returncode != 0 or not os.path.exists(picture):
        print(f"FAIL headless picture: {done.stdout} {done.stderr}")
        return 1
    server, display = xvfb.start_xvfb()
    if not server:
        print("skipped: Xvfb did not start")
        return SKIP
    env = dict(os.environ, DISPLAY=display)
    env.pop("VUM_DISPLAY", None)
    failures = 0
    p = None
    try:
        p = subprocess.Popen([args.program, script], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             stdin=subprocess.DEVNULL, text=True)
        line = read_line(p)
        assert line == "ready", f"the script did not start: {line}"
        ppm = subprocess.run(["convert", picture, "ppm:-"], capture_output=True, check=True).stdout
        gw, gh, golden = xvfb.read_ppm(ppm)
        # A loaded machine may map and paint the window a while after the
        # script printed; the screen is read again until it shows it.
        deadline = time.time() + 20
        while True:
            time.sleep(0.5)
            x, y, w, h = client_rect(env, "Viewed")
            sw, sh, screen = xvfb.capture_screen(env, os.path.join(folder, "screen.png"))
            differing = -1
            if (w, h) == (gw, gh) and (x, y) == ((sw - w) // 2, (sh - h) // 2):
                differing = sum(1 for py in range(h)
                                if screen[((y + py) * sw + x) * 3:((y + py) * sw + x + w) * 3]
                                != golden[py * w * 3:(py + 1) * w * 3])
            if differing == 0 or time.time() > deadline:
                break
        assert (w, h) == (gw, gh), f"window {w}x{h}, picture {gw}x{gh}"
        # view centres the window on the screen.
        assert (x, y) == ((sw - w) // 2, (sh - h) // 2), f"window at {x},{y} on a {sw}x{sh} screen"
        assert differing == 0, f"{differing} rows differ from the headless picture"
    except (AssertionError, subprocess.SubprocessError, OSError) as e:
        failures += 1
        print(f"FAIL view: {e}")
    finally:
        if p:
            p.kill()
            p.wait(timeout=30)
        server.terminate()
        server.wait(timeout=10)
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
