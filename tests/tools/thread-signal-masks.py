#!/usr/bin/env python3
"""Every thread the program starts but the runtime's blocks the signals
from outside (Ctrl-C, a kill, a closed terminal) for all its life, the
libraries' threads as well as the program's own: the program runs a script
that makes them under strace, and each thread's signal mask is followed
from the one it starts with through every change it makes, until the C
library blocks everything as the thread ends.

The script lays out text in faces of new sizes (Pango matches each new
face on threads of its own), calls a program it does not wait for (a
thread reaps it), opens a file with a stand-in for the desktop's opener
(another reaps that), and reads from a local server by the machine's host
name (libcurl resolves a name on a thread). With --xvfb it shows a window
on a display of its own and uses the clipboard (SDL's threads, the
keymap watch, the clipboard's server).

The runtime's thread is the first thread the first one makes; it alone may
take the signals. The sanitizers' runtimes make no thread of their own
before the program's end. Exits 77 (skipped) without strace, or with
--xvfb without Xvfb.

    thread-signal-masks.py --program build/vum [--xvfb]
"""
import argparse
import glob
import http.server
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

SKIP = 77
OUTSIDE = {"INT", "TERM", "HUP"}

SCRIPT = """Vum []
foreach size [9 11 13 15 17] [size-text make face! [text: "Ag" font: make font! [size: size]]]
call "true"
browse %{target}
{http}
{gui}
print "done"
"""

HTTP = 'print length? read http://{host}:{port}/'

GUI = """win: make face! [type: 'window text: "Threads" size: 200x100 pane: reduce [
    make face! [type: 'field offset: 10x10 size: 150x24 text: "x"]]]
view/no-wait win
write-clipboard "threads"
print read-clipboard
unview/all
"""


def signal_set(text):
    """Which of OUTSIDE a mask as strace shows it ("[INT TERM]", "~[SEGV]",
    "[]", "~[]") holds."""
    complement = text.startswith("~")
    names = set(text.lstrip("~").strip("[]").split())
    return {s for s in OUTSIDE if (s in names) != complement}


MASK_CALL = re.compile(r"rt_sigprocmask\((SIG_\w+), (~?\[[^\]]*\])")
CLONE_CALL = re.compile(r"^clone3?\(")
RESULT = re.compile(r"= (\d+)$")


def joined_lines(path):
    """A trace file's lines, a call strace cut in two joined again."""
    lines, pending = [], None
    for line in open(path, errors="replace"):
        line = line.rstrip("\n")
        if line.endswith("<unfinished ...>"):
            pending = line[: -len("<unfinished ...>")]
            continue
        if pending is not None and line.startswith("<... "):
            line = pending + line.split("resumed>", 1)[1]
            pending = None
        lines.append(line)
    return lines


def made_by_clone(lines, threads_only=True):
    """The task ids a task's clone calls made: its threads, or with
    threads_only false its child processes too."""
    made = []
    for line in lines:
        if CLONE_CALL.match(line) and (not threads_only or "CLONE_THREAD" in line):
            m = RESULT.search(line)
            if m:
                made.append(int(m.group(1)))
    return made


def takes_outside(lines):
    """The first of a thread's mask changes that left an outside signal
    unblocked, or None. A thread starts with every signal blocked."""
    blocked = set(OUTSIDE)
    for line in lines:
        m = MASK_CALL.search(line)
        if not m or line.endswith("= -1"):
            continue
        how, mask = m.group(1), signal_set(m.group(2))
        if how == "SIG_SETMASK":
            blocked = mask
        elif how == "SIG_BLOCK":
            blocked |= mask
        elif how == "SIG_UNBLOCK":
            blocked -= mask
        if blocked != OUTSIDE:
            return line
    return None


class Quiet(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"threads"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def host_name_on_this_machine():
    """The machine's own name when the hosts file gives it (no name server
    is asked), else None."""
    name = socket.gethostname()
    try:
        with open("/etc/hosts") as hosts:
            for line in hosts:
                if name in line.split("#")[0].split()[1:]:
                    return name
    except OSError:
        pass
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--xvfb", action="store_true")
    args = parser.parse_args()
    if not shutil.which("strace"):
        print("skipped: no strace")
        return SKIP
    # A container may forbid tracing.
    if subprocess.run(["strace", "-qq", "-o", os.devnull, "true"], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL, timeout=60).returncode != 0:
        print("skipped: strace cannot trace here")
        return SKIP

    server = None
    display = None
    with tempfile.TemporaryDirectory(prefix="vum-thread-masks-") as folder:
        env = dict(os.environ)
        env.pop("VUM_DISPLAY", None)
        for name in ("home", "config", "bin"):
            os.makedirs(os.path.join(folder, name))
        env["HOME"] = os.path.join(folder, "home")
        env["XDG_CONFIG_HOME"] = os.path.join(folder, "config")
        opener = os.path.join(folder, "bin", "xdg-open")
        with open(opener, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(opener, 0o755)
        env["PATH"] = os.path.join(folder, "bin") + os.pathsep + env.get("PATH", "")
        target = os.path.join(folder, "opened.txt")
        open(target, "w").close()

        gui = ""
        if args.xvfb:
            import xvfb
            if not shutil.which("Xvfb"):
                print("skipped: no Xvfb")
                return SKIP
            display, name = xvfb.start_xvfb()
            if not display:
                print("skipped: Xvfb did not start")
                return SKIP
            env["DISPLAY"] = name
            gui = GUI
        else:
            env.pop("DISPLAY", None)

        http_line = ""
        host = host_name_on_this_machine()
        if host:
            httpd = http.server.HTTPServer(("127.0.0.1", 0), Quiet)
            server = threading.Thread(target=httpd.serve_forever, daemon=True)
            server.start()
            http_line = HTTP.format(host=host, port=httpd.server_address[1])
        else:
            print("note: the hosts file does not name this machine; no host name is resolved")

        script = os.path.join(folder, "threads.vum")
        with open(script, "w") as f:
            f.write(SCRIPT.format(target=target, http=http_line, gui=gui))
        trace = os.path.join(folder, "trace")
        try:
            run = subprocess.run(["strace", "-f", "-ff", "-qq", "-o", trace, "-e", "trace=clone,clone3,rt_sigprocmask",
                                  "-e", "signal=none", args.program, script],
                                 env=env, capture_output=True, text=True, timeout=300, stdin=subprocess.DEVNULL)
        finally:
            if display:
                display.kill()
                display.wait()
            if server:
                httpd.shutdown()
        if run.returncode != 0 or not run.stdout.rstrip().endswith("done"):
            print(f"the script failed: status {run.returncode}\n{run.stdout}\n{run.stderr}")
            return 1

        tasks = {int(p.rsplit(".", 1)[1]): joined_lines(p) for p in glob.glob(trace + ".*")}
        made_by, children = {}, set()
        for task, lines in tasks.items():
            children.update(made_by_clone(lines, threads_only=False))
            for made in made_by_clone(lines):
                made_by[made] = task
        # The program's first thread is the one task nothing traced made.
        first = [task for task in tasks if task not in children]
        if len(first) != 1 or not made_by_clone(tasks[first[0]]):
            print(f"no first thread making the runtime's among the traced tasks: {sorted(first)}")
            return 1
        runtime = made_by_clone(tasks[first[0]])[0]
        failures = []
        for thread in sorted(made_by):
            if thread == runtime:
                continue
            took = takes_outside(tasks.get(thread, []))
            if took:
                failures.append(f"thread {thread} (made by {made_by[thread]}) took the signals: {took}")
        print(f"{len(made_by) - 1} threads besides the runtime's")
        if failures:
            print("\n".join(failures))
            return 1
        print("each blocked SIGINT, SIGTERM and SIGHUP all its life")
        return 0


if __name__ == "__main__":
    sys.exit(main())
