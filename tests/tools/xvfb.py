"""What the tests on a real X display share: a fresh Xvfb on a free display,
the screen and a window's part of it as pixels, the windows a title names,
a program's lines as they come, and the frame every such test runs its
checks in (skipped, status 77, when Xvfb or a tool is missing or the server
does not start).

    import xvfb   # with this folder on sys.path
"""
import argparse
import os
import select
import shutil
import subprocess
import tempfile
import threading
import time

from pass_timeout import scaled

SKIP = 77

# How long a wait for what a test checks may take before it is a failure:
# it only catches what never comes, so it is long enough for a machine
# whose cores are busy with other work.
WAIT = 60.0

def start_xvfb(resetting=False):
    """The server and its display (":N"), or None, None when it does not
    start. A resetting one is for the tests of a server that resets."""
    # Without -noreset the server resets whenever its last client leaves:
    # the root window's properties (xrdb's resources) go, and a client
    # connecting meanwhile is refused, so a program between two tools found
    # no display and ran headless (no window, an empty clipboard, scale 1),
    # more often the more loaded the machine.
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "640x480x24", "-nolisten", "tcp",
         *([] if resetting else ["-noreset"])],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.time() + 20
    while time.time() < deadline:
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
        if number.endswith(b"\n"):
            break
    os.close(read_end)
    if not number.strip().isdigit():
        server.kill()
        return None, None
    return server, ":" + number.decode().strip()


def read_ppm(data):
    """Width, height and the RGB bytes of a binary PPM."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b"P6" and fields[3] == b"255", "not an 8-bit PPM"
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def read_picture(path, *options):
    """Width, height and the RGB bytes of an image file, through convert
    with its options (a picture with transparency wants a background)."""
    ppm = subprocess.run(["convert", path, *options, "ppm:-"], capture_output=True, check=True).stdout
    return read_ppm(ppm)


def capture_screen(env, png_path):
    """The whole screen, saved as a PNG for a person to look at: width,
    height and RGB bytes."""
    xwd = subprocess.run(["xwd", "-root", "-silent"], env=env, capture_output=True, check=True).stdout
    subprocess.run(["convert", "xwd:-", png_path], input=xwd, check=True)
    return read_picture(png_path)


def rows_differing(screen, rect, picture, clip=False):
    """How many rows of a window's part of the screen differ from its own
    picture. `screen` and `picture` are (width, height, RGB bytes), `rect`
    the window's x, y, width and height on the screen, the picture's size.
    With clip, only the part of the window inside the screen is compared;
    without, the window must lie inside it."""
    sw, sh, pixels = screen
    x, y, w, h = rect
    pw, ph, own = picture
    assert (w, h) == (pw, ph), f"window {w}x{h}, its picture {pw}x{ph}"
    if clip:
        w_seen, h_seen = min(w, sw - x), min(h, sh - y)
    else:
        assert 0 <= x and x + w <= sw and 0 <= y and y + h <= sh, f"window at {x},{y} off the {sw}x{sh} screen"
        w_seen, h_seen = w, h
    return sum(1 for py in range(h_seen)
               if pixels[((y + py) * sw + x) * 3:((y + py) * sw + x + w_seen) * 3]
               != own[py * w * 3:(py * w + w_seen) * 3])


def windows_titled(env, title):
    """The ids of the windows titled exactly `title` (none: empty)."""
    return subprocess.run(["xdotool", "search", "--name", f"^{title}$"], env=env, capture_output=True, text=True,
                          timeout=30).stdout.split()


def window_id(env, title):
    found = windows_titled(env, title)
    assert found, f"no window titled {title}"
    return found[0]


def client_rect(env, wid):
    """Where a window's client area is on the screen, as xwininfo tells:
    x, y, width, height."""
    info = subprocess.run(["xwininfo", "-id", wid], env=env, capture_output=True, text=True, timeout=30).stdout
    fields = {}
    for line in info.splitlines():
        if ":" in line:
            key, _, value = line.strip().partition(":")
            fields[key.strip()] = value.strip()
    return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
            int(fields["Width"]), int(fields["Height"]))


def screen_until(env, png_path, test, timeout=WAIT):
    """The screen, captured again until test(screen) holds: a loaded
    machine shows what a program painted late. The last capture either
    way."""
    deadline = time.time() + scaled(timeout)
    while True:
        screen = capture_screen(env, png_path)
        if test(screen) or time.time() > deadline:
            return screen
        time.sleep(0.2)


def window_pixels(env, wid):
    """The window's part of the screen as xwd reads it, or None while it
    cannot be read (not mapped yet)."""
    p = subprocess.run(["xwd", "-id", wid, "-silent"], env=env, capture_output=True, timeout=30)
    return p.stdout if p.returncode == 0 and p.stdout else None


def settled_rect(env, title):
    """The client area of the window titled `title` once it is mapped and
    painted: its picture read twice in a row the same, and its place too."""
    wid = wait_for(f"the window {title}", lambda: windows_titled(env, title))[0]
    last = {}

    def settled():
        now = (client_rect(env, wid), window_pixels(env, wid))
        same = now[1] is not None and last.get("seen") == now
        last["seen"] = now
        if not same:
            time.sleep(0.1)
        return same
    wait_for(f"{title} painted", settled)
    return client_rect(env, wid)


def read_line(p, timeout=WAIT):
    """The next line a program prints, stripped, or None when none comes in
    time."""
    deadline = time.time() + scaled(timeout)
    while time.time() < deadline:
        ready, _, _ = select.select([p.stdout], [], [], 0.2)
        if ready:
            return p.stdout.readline().strip()
    return None


class Lines:
    """The non-empty lines a program prints, read on a thread of their own
    (a select on the pipe misses lines already buffered), stripped."""

    def __init__(self, p):
        self.lines = []
        self.ended = False
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(p.stdout,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for line in stream:
            with self.cond:
                if line.strip():
                    self.lines.append(line.strip())
                self.cond.notify_all()
        with self.cond:
            self.ended = True
            self.cond.notify_all()

    def wait_for(self, count, timeout=WAIT):
        """Waits until `count` lines came or the program's output ended."""
        self.wait_until(lambda lines: len(lines) >= count, timeout)

    def wait_until(self, test, timeout=WAIT):
        """Waits until test(lines) holds or the program's output ended."""
        with self.cond:
            self.cond.wait_for(lambda: test(self.lines) or self.ended, scaled(timeout))

    def all(self):
        """Every line, once the program's output has ended."""
        self.thread.join(timeout=30)
        with self.cond:
            return list(self.lines)


def start_ready(command, env, timeout=WAIT):
    """Starts a program that prints "ready" once its window is up; one that
    prints anything else, or nothing in time, is ended and reported."""
    p = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         stdin=subprocess.DEVNULL, text=True)
    line = read_line(p, timeout)
    if line != "ready":
        p.kill()
        _, err = p.communicate()
        raise AssertionError(f"{command[1:]} did not start: {line} {err}")
    return p


def stop(p):
    p.kill()
    p.wait()


def end_process(p, what):
    """Asks a process this test started to end (SIGTERM) and waits for it
    to go: as long as a busy machine may take, then it is killed, and
    waited for again. Never left running, never a failure of the test."""
    if p.poll() is None:
        p.terminate()
        try:
            p.wait(timeout=scaled(WAIT))
        except subprocess.TimeoutExpired:
            print(f"note: {what} did not end at SIGTERM within {scaled(WAIT):.0f} s; killed")
            p.kill()
            p.wait()


def run_checks(tools, keep, prefix, checks, more_env=None, less_env=()):
    """What every Xvfb test does around its checks: 77 (skipped) when a tool
    is missing or the server does not start; otherwise each check(env,
    folder) runs on the server's display (VUM_DISPLAY and the `less_env`
    variables unset, HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME in the folder,
    the `more_env(folder)` ones set over those), a failure printed as
    "FAIL name: why". The folder is `keep`, left there with the captures to
    look at, or a temporary one. Returns 1 when a check failed, else 0."""
    missing = [t for t in tools if not shutil.which(t)]
    if missing:
        print("skipped: missing " + " ".join(missing))
        return SKIP
    server, display = start_xvfb()
    if not server:
        print("skipped: Xvfb did not start")
        return SKIP
    folder = keep or tempfile.mkdtemp(prefix=prefix)
    os.makedirs(folder, exist_ok=True)
    # Homes of the run's own, whether CTest gave some or the tool runs by
    # hand: a program started here never reads or writes the user's files.
    homes = {name: os.path.join(folder, sub) for name, sub in
             (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"))}
    for path in homes.values():
        os.makedirs(path, exist_ok=True)
    env = dict(os.environ, DISPLAY=display)
    env.update(homes)
    env.update(more_env(folder) if more_env else {})
    for name in ("VUM_DISPLAY", *less_env):
        env.pop(name, None)
    failures = 0
    try:
        for name, check in checks:
            try:
                check(env, folder)
            except (AssertionError, subprocess.SubprocessError, OSError) as e:
                failures += 1
                print(f"FAIL {name}: {e}")
    finally:
        end_process(server, "Xvfb")
        if not keep:
            shutil.rmtree(folder, ignore_errors=True)
    return 1 if failures else 0


def program_main(tools, prefix, checks):
    """The main of a tool that runs vum: reads --program (required) and
    --keep, and runs run_checks over checks(program)."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--keep")
    args = ap.parse_args()
    return run_checks(tools, args.keep, prefix, checks(args.program))


def wait_for(what, test, timeout=WAIT):
    """test()'s value once it is true; an AssertionError naming `what`
    when it is not within the timeout (grown for the pass)."""
    deadline = time.time() + scaled(timeout)
    while time.time() < deadline:
        value = test()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"no {what} within {timeout} s")


def check_window(env):
    """The window a window manager names on the root window as its own
    (its id as xprop writes it), or None."""
    out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True, text=True,
                         timeout=30).stdout
    return out.split("window id # ")[1].split()[0] if "window id # " in out else None


def start_window_manager(env):
    """openbox on the display, once it manages the screen: the root window
    names a check window of its own, alive (one a manager stopped before
    left named stays on the root window). Stop it with
    stop_window_manager."""
    before = check_window(env)
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)

    def managing():
        if wm.poll() is not None:
            raise AssertionError(f"openbox ended at its start, status {wm.returncode}")
        named = check_window(env)
        return named and named != before and subprocess.run(
            ["xprop", "-id", named, "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True,
            timeout=30).returncode == 0
    try:
        wait_for("the window manager", managing)
    except BaseException:
        stop_window_manager(wm)
        raise
    return wm


def stop_window_manager(wm):
    end_process(wm, "openbox")


def xdo(env, *args):
    """An xdotool command, and a moment for the program to take it."""
    subprocess.run(["xdotool", *args], env=env, check=True, timeout=30)
    time.sleep(0.15)


# ---- The GUI console's window ----

CONSOLE_TITLE = "Vum Console"


def console_windows(env):
    return windows_titled(env, CONSOLE_TITLE)


def screen_lines(env, folder, name):
    """The terminal's lines, written by the console itself."""
    out = os.path.join(folder, name)
    xdo(env, "type", "--delay", "20", f"write %{out} form gui-console-ctx/terminal/lines")
    xdo(env, "key", "Return")
    text = wait_for(f"file {out}", lambda: os.path.exists(out) and open(out).read())
    return text


def point_at_console(env, pane):
    """Waits for the console's window and puts the pointer in its middle
    (Xvfb's focus follows the pointer); returns its client rectangle."""
    try:
        found = wait_for("console window", lambda: console_windows(env))
    except AssertionError as e:
        raise pane.failing(e) from None
    x, y, w, h = client_rect(env, found[0])
    xdo(env, "mousemove", str(x + w // 2), str(y + h // 2))
    return x, y, w, h


class Xdo:
    """One xdotool that takes its commands one line at a time: a test of
    many rounds spends its time in the program, not in starting xdotool
    again for every click and question. Its commands are one chain, so a
    key or a click after a search or getwindowfocus would go to the window
    found, as an event sent to it rather than typed: one session asks,
    another types and clicks."""

    def __init__(self, env):
        self.env = env
        self.start()

    def start(self):
        self.p = subprocess.Popen(["xdotool", "-"], env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True, bufsize=1)

    def do(self, *args):
        """Commands, each a list of words, done in order."""
        self.ask(*args)

    def ask(self, *args):
        """What the commands print, as lines: a last command of known
        output marks its end, so a question with no answer (a search that
        finds nothing) does not wait."""
        for command in args:
            self.p.stdin.write(" ".join(command) + "\n")
        self.p.stdin.write("getmouselocation\n")
        self.p.stdin.flush()
        lines = []
        while True:
            line = self.p.stdout.readline()
            if not line:
                # A command of the chain that fails (a search that finds no
                # window yet) ends xdotool: that question has no answer,
                # and the next one goes to a new xdotool.
                self.p.wait(timeout=30)
                self.start()
                return []
            if line.startswith("x:") and " screen:" in line:
                self.pointer = line.strip()
                return lines
            lines.append(line.strip())

    def close(self):
        try:
            self.p.stdin.close()
        except OSError:
            pass  # it ended already
        self.p.wait(timeout=30)
