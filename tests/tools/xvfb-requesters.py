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
import os
import subprocess
import sys
import time

TOOLS = ["Xvfb", "xwd", "convert", "xdotool", "xwininfo"]
HERE = os.path.dirname(os.path.abspath(__file__))

sys.path.insert(0, HERE)
import xvfb  # noqa: E402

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


def check_requester(program, env, folder):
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
    done = subprocess.run([program, script, files, picture], env=headless, capture_output=True, text=True,
                          timeout=120, stdin=subprocess.DEVNULL)
    assert done.returncode == 0 and os.path.exists(picture), f"headless picture: {done.stdout} {done.stderr}"
    p = xvfb.start_ready([program, script, files], env)
    try:
        wid = None
        deadline = time.time() + 20
        while not wid and time.time() < deadline:
            time.sleep(0.3)
            wid = next(iter(xvfb.windows_titled(env, "Open")), None)
        assert wid, "no window titled Open"
        golden = xvfb.read_picture(picture)
        # A slow (sanitized, loaded) program may not have painted yet: the
        # screen is taken again for a while until it shows the dialog.
        for attempt in range(12):
            time.sleep(0.5)
            x, y, w, h = xvfb.client_rect(env, wid)
            shot = xvfb.capture_screen(env, os.path.join(folder, "screen.png"))
            differing = xvfb.rows_differing(shot, (x, y, w, h), golden)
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
        assert p.poll() is None and xvfb.windows_titled(env, "Open"), "a name of no file was not refused"
        print("requester: a name of no file is refused")
        subprocess.run(["xdotool", "key", "ctrl+a"], env=env, check=True)
        subprocess.run(["xdotool", "type", "--delay", "40", "beta.vum"], env=env, check=True)
        subprocess.run(["xdotool", "key", "Return"], env=env, check=True)
        line = xvfb.read_line(p)
        want = f"chose %{files}beta.vum"
        assert line == want, f"got {line!r}, not {want!r}"
        print(f"requester: {line}")
    finally:
        xvfb.stop(p)


def main():
    return xvfb.program_main(TOOLS, "vum-requesters-",
                             lambda program: [("requester", lambda env, folder: check_requester(program, env, folder))])


if __name__ == "__main__":
    sys.exit(main())
