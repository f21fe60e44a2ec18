#!/usr/bin/env python3
"""What the X server holds, read by vum under Xvfb:

- screen: with the root window painted red by xsetroot, `to image!` of the
  first screen face shows red at 10x10 (the server's own pixels, not only
  this program's windows).

Exits 77 (skipped) when Xvfb or a tool is missing or the server does not
start. --keep DIR leaves the files there to look at.
"""
import importlib.util
import os
import subprocess
import sys

TOOLS = ["Xvfb", "xsetroot"]
HERE = os.path.dirname(os.path.abspath(__file__))

spec = importlib.util.spec_from_file_location("xvfb_windows", os.path.join(HERE, "xvfb-windows.py"))
xvfb = importlib.util.module_from_spec(spec)
spec.loader.exec_module(xvfb)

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


def main():
    return xvfb.program_main(TOOLS, "vum-screen-clip-", lambda program: [
        ("screen", lambda env, folder: check_screen(program, env, folder))])


if __name__ == "__main__":
    sys.exit(main())
