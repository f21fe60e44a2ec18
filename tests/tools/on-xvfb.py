#!/usr/bin/env python3
"""Runs a program on a display of its own: a fresh Xvfb, named in DISPLAY
(VUM_DISPLAY unset), gone when the program ends. The program's status is
this one's; 77 (skipped) when Xvfb is missing or does not start.

    on-xvfb.py PROGRAM [ARGUMENT...]
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xvfb  # noqa: E402


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    if not shutil.which("Xvfb"):
        print("skipped: missing Xvfb")
        return xvfb.SKIP
    server, display = xvfb.start_xvfb()
    if not server:
        print("skipped: Xvfb did not start")
        return xvfb.SKIP
    env = dict(os.environ, DISPLAY=display)
    env.pop("VUM_DISPLAY", None)
    try:
        return subprocess.run(sys.argv[1:], env=env).returncode
    finally:
        xvfb.end_process(server, "Xvfb")


if __name__ == "__main__":
    sys.exit(main())
