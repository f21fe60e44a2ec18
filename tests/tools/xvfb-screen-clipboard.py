#!/usr/bin/env python3
"""What the X server holds, read by vum under Xvfb:

- screen: with the root window painted red by xsetroot, `to image!` of the
  first screen face shows red at 10x10 (the server's own pixels, not only
  this program's windows);
- clipboard: 20 MB of text, more than one X request carries, put on the
  clipboard by xclip reads back whole through read-clipboard, and 20 MB
  written by write-clipboard reads back whole through xclip (the incremental
  transfer, both ways);
- clipboard formats: text another program offers only as STRING reads as
  Latin-1, text vum writes is offered as UTF8_STRING before STRING, served
  as Latin-1 under STRING and not offered as STRING when it has no Latin-1
  form; a GIF and a JPEG another program offers (image/gif, image/jpeg)
  read as images.

Exits 77 (skipped) when Xvfb or a tool is missing or the server does not
start. --keep DIR leaves the files there to look at.
"""
import os
import subprocess
import sys
import time

TOOLS = ["Xvfb", "xsetroot", "xclip", "convert"]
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


def offered(env, timeout=xvfb.WAIT):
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


def xclip_out(env, target):
    """What the clipboard's owner gives for a target, None when it refuses."""
    r = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", target], env=env, capture_output=True,
                       timeout=30)
    return r.stdout if r.returncode == 0 else None


def offer(env, path, target):
    """xclip owns the clipboard with a file's bytes under one target."""
    subprocess.run(["xclip", "-i", "-selection", "clipboard", "-t", target, path], env=env, check=True,
                   stderr=subprocess.DEVNULL, timeout=30)
    assert offered(env), f"xclip never offered {target}"


READ_SCRIPT = """Vum []
c: read-clipboard
either string? c [write to-file system/options/args/1 c print "string"] [
    print [type? c either image? c [reduce [c/size pick c 2x2]] [""]]
]
"""

SERVE_SCRIPT = """Vum []
foreach text ["héllo" "a €"] [
    print write-clipboard text
    ask ""
]
"""


def check_clipboard_formats(program, env, folder):
    try:
        # In: STRING only, Latin-1.
        latin1 = os.path.join(folder, "latin1.txt")
        with open(latin1, "wb") as f:
            f.write(b"caf\xe9 \xe0 la cr\xe8me")
        offer(env, latin1, "STRING")
        out = os.path.join(folder, "read-latin1.txt")
        done = run_script(program, env, folder, "read.vum", READ_SCRIPT, out)
        assert done.stdout.split() == ["string"], f"read-clipboard gave {done.stdout!r} {done.stderr}"
        got = open(out, "rb").read().decode("utf-8")
        assert got == "café à la crème", f"STRING read as {got!r}"

        # In: images, each offered alone under its own type.
        gif, jpeg = os.path.join(folder, "blue.gif"), os.path.join(folder, "red.jpg")
        subprocess.run(["convert", "-size", "7x5", "xc:rgb(0,0,255)", gif], check=True, timeout=60)
        subprocess.run(["convert", "-size", "7x5", "xc:rgb(255,0,0)", "-quality", "100", jpeg], check=True,
                       timeout=60)
        for path, target, want in [(gif, "image/gif", (0, 0, 255)), (jpeg, "image/jpeg", (255, 0, 0))]:
            offer(env, path, target)
            done = run_script(program, env, folder, "read.vum", READ_SCRIPT, out)
            words = done.stdout.split()
            assert words[:2] == ["image", "7x5"], f"{target}: read-clipboard gave {done.stdout!r} {done.stderr}"
            pixel = [int(v) for v in words[2].split(".")]
            assert all(abs(a - b) <= 3 for a, b in zip(pixel, want)) and pixel[3:] in ([], [0]), \
                f"{target}: the pixel at 2x2 is {words[2]}, want {want}"

        # Out: UTF8_STRING first, STRING in Latin-1 or not at all.
        script = os.path.join(folder, "serve.vum")
        with open(script, "w") as f:
            f.write(SERVE_SCRIPT)
        p = subprocess.Popen([program, script], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        try:
            lines = xvfb.Lines(p)
            lines.wait_for(1, timeout=60)
            targets = (xclip_out(env, "TARGETS") or b"").decode().split()
            assert "UTF8_STRING" in targets and "STRING" in targets and \
                targets.index("UTF8_STRING") < targets.index("STRING"), f"offered {targets}"
            assert xclip_out(env, "UTF8_STRING") == "héllo".encode(), "UTF8_STRING of héllo"
            served = xclip_out(env, "STRING")
            assert served == b"h\xe9llo", f"STRING of héllo served as {served!r}"
            p.stdin.write("\n")
            p.stdin.flush()
            lines.wait_for(2, timeout=60)
            assert lines.lines[:2] == ["true", "true"], f"the script printed {lines.lines}"
            targets = (xclip_out(env, "TARGETS") or b"").decode().split()
            assert "UTF8_STRING" in targets and "STRING" not in targets, f"a € offered as {targets}"
            assert xclip_out(env, "UTF8_STRING") == "a €".encode(), "UTF8_STRING of a €"
            assert xclip_out(env, "STRING") is None, "a € served as STRING"
        finally:
            p.stdin.close()
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait(timeout=30)
    finally:
        subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=b"", env=env, timeout=30)
    print("clipboard formats: STRING read and served as Latin-1 after UTF8_STRING, GIF and JPEG read as images")


def main():
    return xvfb.program_main(TOOLS, "vum-screen-clip-", lambda program: [
        ("screen", lambda env, folder: check_screen(program, env, folder)),
        ("clipboard in", lambda env, folder: check_clipboard_in(program, env, folder)),
        ("clipboard out", lambda env, folder: check_clipboard_out(program, env, folder)),
        ("clipboard formats", lambda env, folder: check_clipboard_formats(program, env, folder))])


if __name__ == "__main__":
    sys.exit(main())
