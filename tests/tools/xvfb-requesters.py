#!/usr/bin/env python3
"""The file requester on a real X display: request-file opens a window
titled "Open" on a folder of three files; its part of the screen, captured
with xwd, must equal gui-test/dialog-image of the same dialog shown
headless, pixel for pixel. A name typed with xdotool that names no file is
refused (the window stays), and after Ctrl+A a file's name and Return
return that file in the language's form.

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

SCRIPT = """Vum [Title: "A file requester"]
folder: to-file system/options/args/1
either value? 'gui-test [
    request-file/file folder
    save to-file system/options/args/2 gui-test/dialog-image
][
    print "ready"
    print ["chose" mold request-file/file folder]
]
"""


def read_line(p, timeout=20.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        ready, _, _ = select.select([p.stdout], [], [], 0.2)
        if ready:
            return p.stdout.readline().strip()
    return None


def window_rect(env, wid):
    info = subprocess.run(["xwininfo", "-id", wid], env=env, capture_output=True, text=True, timeout=30).stdout
    fields = {}
    for line in info.splitlines():
        if ":" in line:
            key, _, value = line.strip().partition(":")
            fields[key.strip()] = value.strip()
    return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
            int(fields["Width"]), int(fields["Height"]))


def titled(env, title):
    out = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], env=env, capture_output=True, text=True,
                         timeout=30).stdout.split()
    return out[0] if out else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--keep")
    args = ap.parse_args()
    missing = [t for t in TOOLS if not shutil.which(t)]
    if missing:
        print("skipped: missing " + " ".join(missing))
        return SKIP
    folder = args.keep or tempfile.mkdtemp(prefix="vum-requesters-")
    os.makedirs(folder, exist_ok=True)
    files = os.path.join(folder, "files") + "/"
    os.makedirs(files, exist_ok=True)
    for name in ["alpha.txt", "beta.vum", "gamma.txt"]:
        with open(os.path.join(files, name), "w") as f:
            f.write("x")
    script = os.path.join(folder, "requester.vum")
    with open(script, "w") as f:
        f.write(SCRIPT)
    picture = os.path.join(folder, "headless.png")
    headless = dict(os.environ, VUM_DISPLAY="headless", VUM_HEADLESS_MONITORS="640x480")
    done = subprocess.run([args.program, script, files, picture], env=headless, capture_output=True, text=True,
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
        p = subprocess.Popen([args.program, script, files], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        line = read_line(p)
        assert line == "ready", f"the script did not start: {line}"
        wid = None
        deadline = time.time() + 20
        while not wid and time.time() < deadline:
            time.sleep(0.3)
            wid = titled(env, "Open")
        assert wid, "no window titled Open"
        ppm = subprocess.run(["convert", picture, "ppm:-"], capture_output=True, check=True).stdout
        gw, gh, golden = xvfb.read_ppm(ppm)
        # A slow (sanitized, loaded) program may not have painted yet: the
        # screen is taken again for a while until it shows the dialog.
        for attempt in range(12):
            time.sleep(0.5)
            x, y, w, h = window_rect(env, wid)
            sw, sh, screen = xvfb.capture_screen(env, os.path.join(folder, "screen.png"))
            assert (w, h) == (gw, gh), f"window {w}x{h}, picture {gw}x{gh}"
            differing = sum(1 for py in range(h)
                            if screen[((y + py) * sw + x) * 3:((y + py) * sw + x + w) * 3]
                            != golden[py * w * 3:(py + 1) * w * 3])
            if differing == 0:
                break
        assert differing == 0, f"{differing} rows differ from the headless picture"
        print("requester: the screen equals the headless picture")
        # Xvfb's focus follows the pointer.
        subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + 10)], env=env, check=True)
        time.sleep(0.3)
        subprocess.run(["xdotool", "type", "--delay", "40", "nothing.txt"], env=env, check=True)
        subprocess.run(["xdotool", "key", "Return"], env=env, check=True)
        time.sleep(0.8)
        assert p.poll() is None and titled(env, "Open"), "a name of no file was not refused"
        print("requester: a name of no file is refused")
        subprocess.run(["xdotool", "key", "ctrl+a"], env=env, check=True)
        subprocess.run(["xdotool", "type", "--delay", "40", "beta.vum"], env=env, check=True)
        subprocess.run(["xdotool", "key", "Return"], env=env, check=True)
        line = read_line(p)
        want = f"chose %{files}beta.vum"
        assert line == want, f"got {line!r}, not {want!r}"
        print(f"requester: {line}")
    except (AssertionError, subprocess.SubprocessError, OSError) as e:
        failures += 1
        print(f"FAIL requester: {e}")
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
