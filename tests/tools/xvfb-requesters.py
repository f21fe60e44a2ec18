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

TOOLS = ["Xvfb", "xwd", "convert", "xdotool", "xwininfo", "xprop", "openbox"]
HERE = os.path.dirname(os.path.abspath(__file__))

sys.path.insert(0, HERE)
import xvfb  # noqa: E402
from pass_timeout import scaled  # noqa: E402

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
        wid = xvfb.wait_for("the window Open", lambda: xvfb.windows_titled(env, "Open"))[0]
        golden = xvfb.read_picture(picture)
        # A slow (sanitized, loaded) program may not have painted yet: the
        # screen is taken again for a while until it shows the dialog.
        deadline = time.time() + scaled(xvfb.WAIT)
        while True:
            time.sleep(0.5)
            x, y, w, h = xvfb.client_rect(env, wid)
            shot = xvfb.capture_screen(env, os.path.join(folder, "screen.png"))
            differing = xvfb.rows_differing(shot, (x, y, w, h), golden)
            if differing == 0 or time.time() > deadline:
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


CANCELLED_SCRIPT = """Vum [Title: "Requesters cancelled"]
win: layout [
    title "Requesters"
    a: button "alert" [alert "hello" print "alert"]
    f: button "file" [print ["file" mold request-file]]
    t: button "font" [print ["font" mold request-font]]
]
win/offset: 10x30
print "ready"
foreach b reduce [a f t] [print [b/offset/x + (b/size/x / 2) b/offset/y + (b/size/y / 2)]]
view win
"""

ROUNDS = 50


def soon(what, test, timeout=30.0):
    """test()'s value once it is true, asked every 20 ms (xvfb.wait_for
    asks every 100, which a test of 150 windows would mostly spend
    waiting); an AssertionError naming `what` when it is not in time (a
    bound for a machine loaded by the tests beside this one: a window that
    comes at all comes well within it)."""
    deadline = time.time() + timeout
    while True:
        value = test()
        if value or time.time() > deadline:
            break
        time.sleep(0.02)
    assert value, f"no {what} within {timeout} s"
    return value


def check_cancelled(program, env, folder):
    wm = xvfb.start_window_manager(env)
    p = xdo = looks = None
    try:
        script = os.path.join(folder, "cancelled.vum")
        with open(script, "w") as f:
            f.write(CANCELLED_SCRIPT)
        p = xvfb.start_ready([program, script], env, timeout=60)
        lines = xvfb.Lines(p)
        lines.wait_for(3)
        centres = [tuple(int(float(v)) for v in line.split()) for line in lines.lines[:3]]
        wid = xvfb.wait_for("the window Requesters", lambda: xvfb.windows_titled(env, "Requesters"))[0]
        x, y, _, _ = xvfb.client_rect(env, wid)
        # One session clicks and types, the other asks.
        xdo, looks = xvfb.Xdo(env), xvfb.Xdo(env)
        xdo.do(["mousemove", str(x + centres[0][0]), str(y + centres[0][1])])
        main_window = xdo.pointer.split("window:")[-1]

        def alive(what):
            if p.poll() is not None:
                raise AssertionError(f"{what}: the program ended with status {p.returncode}: "
                                     f"{p.stderr.read()[-500:]}")
            return True

        answered = 3
        requesters = [("Message", "alert"), ("Open", "file none"), ("Font", "font none")]
        for n in range(1, ROUNDS + 1):
            for (title, answer), (bx, by) in zip(requesters, centres):
                what = f"round {n}: {title}"
                # The window the requester covered is under the pointer
                # again before the next click: a click into a frame going
                # away is lost.
                xdo.do(["mousemove", str(x + bx), str(y + by)])
                soon(f"{what}: the window back under the pointer",
                     lambda: alive(what) and (xdo.do() or xdo.pointer.endswith("window:" + main_window)))
                # A press within milliseconds of the last requester's closing
                # can reach the window while it is still disabled for it;
                # no hand is that quick.
                time.sleep(0.05)
                xdo.do(["click", "1"])
                dialog = soon(f"{what} opened",
                              lambda: alive(what) and looks.ask(["search", "--name", f"^{title}$"]))[0]
                soon(f"{what} focused", lambda: alive(what) and looks.ask(["getwindowfocus"]) == [dialog])
                xdo.do(["key", "Escape"])
                answered += 1
                lines.wait_for(answered, timeout=30)
                alive(what)
                assert len(lines.lines) == answered and lines.lines[-1] == answer, \
                    f"{what}: the program printed {lines.lines[-3:]}, not {answer!r}"
    finally:
        for session in (xdo, looks):
            if session:
                session.close()
        if p:
            xvfb.stop(p)
        xvfb.stop_window_manager(wm)
    print(f"cancelled: {ROUNDS} rounds of alert, request-file and request-font cancelled, each answered")


def main():
    return xvfb.program_main(TOOLS, "vum-requesters-",
                             lambda program: [("requester", lambda env, folder: check_requester(program, env, folder)),
                                              ("cancelled", lambda env, folder: check_cancelled(program, env, folder))])


if __name__ == "__main__":
    sys.exit(main())
