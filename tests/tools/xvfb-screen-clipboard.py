#!/usr/bin/env python3
"""What the X server holds, read by vum under Xvfb:

- screen: with the root window painted red by xsetroot, `to image!` of the
  first screen face shows red at 10x10 (the server's own pixels, not only
  this program's windows);
- clipboard: 20 MB of text, more than one X request carries, put on the
  clipboard by xclip reads back whole through read-clipboard, and 20 MB
  written by write-clipboard reads back whole through xclip (the incremental
  transfer, both ways).

Exits 77 (skipped) when Xvfb or a tool is missing or the server does not
start. --keep DIR leaves the files there to look at.
"""
import os
import subprocess
import sys
import time

TOOLS = ["Xvfb", "xsetroot", "xclip"]
HERE = os.path.dirname(os.path.abspath(__file__))

sys.path.insert(0, HERE)
import xvfb  # noqa: E402

# 2,000,000 numbered lines of ten bytes: 20 MB, every piece in its place.
BIG = "".join(f"{i:09d}\n" for i in range(2_000_000)).encode()


def run_script(program, env, folder, name, text, *args, timeout=120):
    script = os.path.join(folder, name)
    with open(script, "w") as f:
        f.write(text)
    return subprocess.run([program, script, *args], env=env, capture_output=True, text=True, timeout=timeout,
                          stdin=subprocess.DEVNULL)


def check_screen(program, env, folder):
    subprocess.run(["xsetroot", "-solid", "red"], env=env, check=True, timeout=30)
    done = run_script(program, env, folder, "screen.vum", """Vum []
size-text make face! [text: "x"]
i: to image! first system/view/screens
print [i/size pick i 10x10]
""")
    assert done.returncode == 0, f"status {done.returncode}: {done.stderr}"
    assert done.stdout.split() == ["640x480", "255.0.0.0"], f"printed {done.stdout!r}"
    print("screen: the root window's red read back at 10x10")


def offered(env, timeout=20.0):
    """Waits until some program owns the clipboard and lists its targets."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        r = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"], env=env,
                           capture_output=True, timeout=30)
        if r.returncode == 0 and r.stdout.strip():
            return True
        time.sleep(0.1)
    return False


def check_clipboard_in(program, env, folder):
    source = os.path.join(folder, "big.txt")
    with open(source, "wb") as f:
        f.write(BIG)
    setter = subprocess.Popen(["xclip", "-i", "-selection", "clipboard", source], env=env,
                              stderr=subprocess.DEVNULL)
    try:
        setter.wait(timeout=30)
        assert offered(env), "xclip never owned the clipboard"
        out = os.path.join(folder, "read.txt")
        done = run_script(program, env, folder, "read.vum", """Vum []
c: read-clipboard
print type? c
if string? c [write to-file system/options/args/1 c]
""", out)
        assert done.returncode == 0, f"status {done.returncode}: {done.stderr}"
        assert done.stdout.split() == ["string"], f"read-clipboard gave {done.stdout!r}"
        got = open(out, "rb").read()
        assert got == BIG, f"read {len(got)} bytes, want {len(BIG)}"
    finally:
        # xclip's child serves until another program owns the clipboard.
        subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=b"", env=env, timeout=30)
    print("clipboard in: 20 MB from xclip read whole")


def check_clipboard_out(program, env, folder):
    source = os.path.join(folder, "big.txt")
    with open(source, "wb") as f:
        f.write(BIG)
    script = os.path.join(folder, "write.vum")
    with open(script, "w") as f:
        f.write("""Vum []
print write-clipboard to string! read to-file system/options/args/1
print "ready"
ask ""
""")
    p = subprocess.Popen([program, script, source], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    try:
        lines = xvfb.Lines(p)
        lines.wait_for(2, timeout=60)
        assert lines.lines[:2] == ["true", "ready"], f"the script printed {lines.lines}"
        pasted = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=env, capture_output=True,
                                timeout=60).stdout
        assert pasted == BIG, f"xclip read {len(pasted)} bytes, want {len(BIG)}"
    finally:
        p.stdin.close()
        try:
            p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait(timeout=30)
    print("clipboard out: 20 MB from write-clipboard read whole by xclip")


def main():
    return xvfb.program_main(TOOLS, "vum-screen-clip-", lambda program: [
        ("screen", lambda env, folder: check_screen(program, env, folder)),
        ("clipboard in", lambda env, folder: check_clipboard_in(program, env, folder)),
        ("clipboard out", lambda env, folder: check_clipboard_out(program, env, folder))])


if __name__ == "__main__":
    sys.exit(main())
