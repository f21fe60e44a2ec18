#!/usr/bin/env python3
"""Runs the examples of the user docs: every fenced block of a Markdown
file whose first line is an input (">> ") is part of one console session
per file, in the order the blocks stand, and the session must give what the
blocks show (tests/tools/run-transcript.py compares it).

    doc-examples.py --program build/vum FILE.md...
"""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def sessions(text):
    """The lines of the fenced blocks that start with an input."""
    out = []
    block = None
    for line in text.split("\n"):
        if line.startswith("```"):
            if block is None:
                block = []
            else:
                if block and block[0].startswith(">> "):
                    out.extend(block)
                block = None
            continue
        if block is not None:
            block.append(line)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("files", nargs="+")
    args = ap.parse_args()
    failed = 0
    for path in args.files:
        with open(path, encoding="utf-8") as f:
            lines = sessions(f.read())
        if not lines:
            print(f"{path}: no examples found")
            failed += 1
            continue
        with tempfile.TemporaryDirectory() as tmp:
            transcript = os.path.join(tmp, os.path.basename(path) + ".transcript")
            with open(transcript, "w", encoding="utf-8") as f:
                f.write("\n".join(lines) + "\n")
            # In a folder of its own: examples write files.
            r = subprocess.run([sys.executable, os.path.join(HERE, "run-transcript.py"),
                                "--program", os.path.abspath(args.program), transcript], cwd=tmp)
            if r.returncode != 0:
                print(f"{path}: its examples do not give what it shows")
                failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
