#!/usr/bin/env python3
"""Installs the build into a temporary prefix and runs the installed
program through bin/vum: the digest, image codec and GUI modules and the
font configuration must be found beside it, as a user who installs gets
them.

    install-check.py --build-dir build
"""
import argparse
import os
import subprocess
import sys
import tempfile

SCRIPT = r'''Vum []
print copy/part enbase/base checksum "abc" 'sha256 16 8
save %pic.png make image! [2x2 255.0.0]
print pick load %pic.png 1
view/no-wait w: layout [t: text "installed"]
print [t/text 0 < t/size/x]
unview/all
'''


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as prefix:
        r = subprocess.run(["cmake", "--install", args.build_dir, "--prefix", prefix],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if r.returncode != 0:
            print(r.stdout)
            return 1
        program = os.path.join(prefix, "bin", "vum")
        if not os.path.islink(program):
            print(f"{program} is not a link to the installed program")
            return 1
        work = os.path.join(prefix, "work")
        os.mkdir(work)
        with open(os.path.join(work, "check.vum"), "w") as f:
            f.write(SCRIPT)
        env = dict(os.environ, VUM_DISPLAY="headless")
        r = subprocess.run([program, "check.vum"], cwd=work, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=120)
        expected = ["BA7816BF",
                    "255.0.0.0", "installed true"]
        got = r.stdout.strip().split("\n")
        if r.returncode != 0 or got != expected:
            print(f"status {r.returncode}, output:\n{r.stdout}\nexpected:\n" + "\n".join(expected))
            return 1
    print("the installed program finds its modules")
    return 0


if __name__ == "__main__":
    sys.exit(main())
