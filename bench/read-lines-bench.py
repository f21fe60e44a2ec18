#!/usr/bin/env python3
"""A large file read as lines, beside CPython's readlines: `read/lines` of a
log of n lines and of 4n, timed inside Vum, with the peak memory of the
process (its maximum resident set, less that of an empty run), and `input`
over the same file as a script's standard input. CPython reads the same file
with readlines in a process of its own, measured the same way. With --old, a
second program (say the build before a change) runs the same jobs in the
same run, for before and after.

    python3 bench/read-lines-bench.py [--program build/vum] [--old OTHER] [--lines 250000]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

LINE = '192.168.{a}.{b} - - [25/Jul/2025:20:05:49 +0000] "GET /page/{i} HTTP/1.1" 200 {s}\n'


def make_log(path, n):
    with open(path, "w") as f:
        for i in range(n):
            f.write(LINE.format(a=i % 256, b=i % 7, i=i, s=i % 5000))


def measure(argv, stdin_path=None, env=None):
    """A job in a child of a fresh Python, so its peak is its own."""
    code = ("import resource,subprocess,sys,json;"
            "i=open(sys.argv[1],'rb') if sys.argv[1] else None;"
            "o=subprocess.run(sys.argv[2:],stdin=i,capture_output=True,text=True).stdout;"
            "print(o);print('peak',resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    out = subprocess.run([sys.executable, "-c", code, stdin_path or ""] + argv, capture_output=True, text=True,
                         env=env, check=True).stdout
    m = re.search(r"seconds ([0-9.e-]+) lines (\d+)", out)
    peak = int(re.search(r"peak (\d+)", out).group(1)) / 1024
    return float(m.group(1)), int(m.group(2)), peak


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", default="build/vum")
    ap.add_argument("--old")
    ap.add_argument("--lines", type=int, default=250000)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, HOME=tmp, XDG_CONFIG_HOME=tmp)
        read_lines = os.path.join(tmp, "read-lines.vum")
        with open(read_lines, "w") as f:
            f.write("Vum []\nt: now/precise\nlines: read/lines to-file system/script/args\n"
                    "print ['seconds to float! difference now/precise t 'lines length? lines]\n")
        by_input = os.path.join(tmp, "input.vum")
        with open(by_input, "w") as f:
            f.write("Vum []\nt: now/precise\nn: 0\nwhile [input] [n: n + 1]\n"
                    "print ['seconds to float! difference now/precise t 'lines n]\n")
        empty = os.path.join(tmp, "empty.vum")
        with open(empty, "w") as f:
            f.write("Vum []\nprint ['seconds 0 'lines 0]\n")
        python = ("import time,sys\nt=time.perf_counter()\nl=open(sys.argv[1]).readlines()\n"
                  "print('seconds', time.perf_counter()-t, 'lines', len(l))\n")
        programs = [("new", os.path.abspath(args.program))]
        if args.old:
            programs.append(("old", os.path.abspath(args.old)))
        print(f"{'job':<26}{'lines':>9}{'seconds':>9}{'MB':>8}{'x CPython s':>13}{'x CPython MB':>14}")
        for n in (args.lines, 4 * args.lines):
            log = os.path.join(tmp, f"log-{n}.txt")
            make_log(log, n)
            py_s, py_n, py_mb = measure([sys.executable, "-c", python, log])
            py_base = measure([sys.executable, "-c", "print('seconds 0 lines 0')"])[2]
            print(f"{'CPython readlines':<26}{py_n:>9}{py_s:>9.3f}{py_mb - py_base:>8.0f}")
            for label, program in programs:
                base = measure([program, empty], env=env)[2]
                for job, argv, stdin in (("read/lines", [program, read_lines, log], None),
                                         ("input", [program, by_input], log)):
                    s, got, mb = measure(argv, stdin, env)
                    if got != py_n:
                        sys.exit(f"{label} {job}: {got} lines where CPython read {py_n}")
                    print(f"{label + ' ' + job:<26}{got:>9}{s:>9.3f}{mb - base:>8.0f}"
                          f"{s / py_s:>13.2f}{(mb - base) / max(py_mb - py_base, 1):>14.2f}")
            os.remove(log)


if __name__ == "__main__":
    main()
