#!/usr/bin/env python3
"""A new user's two real programs beside their Python twins, in one run: the
access-log summary (log-summary.vum / .py) read with `input` and with
`read/lines`, and the file-tree tool (file-tree.vum / .py) hashing every
file with SHA-256 and only walking the tree. The inputs are generated
(seeded) into a folder of their own: by default a 20 MB log and 2,000 files,
with --full a 200 MB log and 10,000 files. Each program's output must be the
same in both languages. Times are the CPU time (user + system) of the whole
process, best of --runs; with --old, a second Vum program (the build before
a change) runs the same jobs in the same run.

    python3 bench/real-programs-bench.py [--program build/vum] [--old OTHER]
        [--full] [--runs 3] [--data DIR] [--only log,tree]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
AGENTS = ["Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0",
          "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/119.0 Safari/537.36",
          "curl/8.4.0", "python-requests/2.31.0", "Googlebot/2.1 (+http://www.google.com/bot.html)"]


def make_log(path, megabytes):
    rng = random.Random(126)
    addresses = [f"{rng.randint(1, 223)}.{rng.randint(0, 255)}.{rng.randint(0, 255)}.{rng.randint(1, 254)}"
                 for _ in range(5000)]
    pages = [f"/{rng.choice(['blog', 'shop', 'api', 'docs', 'img'])}/{rng.randint(1, 400)}"
             + rng.choice(["", ".html", ".png", "/edit"]) for _ in range(2000)]
    statuses = ["200"] * 40 + ["304"] * 6 + ["404"] * 3 + ["301", "500", "403"]
    target = megabytes * 1_000_000
    written = 0
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        while written < target:
            lines = []
            for _ in range(1000):
                # A few addresses and pages are far busier than the rest.
                address = addresses[min(int(rng.expovariate(1 / 400)), 4999)]
                page = pages[min(int(rng.expovariate(1 / 150)), 1999)]
                if rng.random() < 0.2:
                    page += f"?q={rng.randint(1, 99999)}"
                status = rng.choice(statuses)
                size = "-" if status == "304" else str(rng.randint(100, 60000))
                stamp = (f"{rng.randint(1, 28):02d}/{rng.choice(MONTHS)}/2023:{rng.randint(0, 23):02d}:"
                         f"{rng.randint(0, 59):02d}:{rng.randint(0, 59):02d} +0000")
                method = "GET" if rng.random() < 0.9 else "POST"
                lines.append(f'{address} - - [{stamp}] "{method} {page} HTTP/1.1" {status} {size} '
                             f'"https://example.org{rng.choice(pages)}" "{rng.choice(AGENTS)}"\n')
            chunk = "".join(lines)
            f.write(chunk)
            written += len(chunk)


def make_tree(root, files):
    rng = random.Random(126)
    os.makedirs(root)
    for i in range(files):
        folder = os.path.join(root, f"d{i % 20:02d}", f"e{i % 7}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"f{i:05d}.dat"), "wb") as f:
            f.write(rng.randbytes(rng.randint(0, 16000)))


def prepare(data, full):
    log_mb, tree_files = (200, 10_000) if full else (20, 2_000)
    log = os.path.join(data, f"access-{log_mb}mb.log")
    tree = os.path.join(data, f"tree-{tree_files}")
    if not os.path.exists(log):
        make_log(log + ".part", log_mb)
        os.rename(log + ".part", log)
    if not os.path.exists(tree):
        shutil.rmtree(tree + ".part", ignore_errors=True)
        make_tree(tree + ".part", tree_files)
        os.rename(tree + ".part", tree)
    return log, tree


def cpu_run(argv, stdin_path=None):
    """The process's user + system seconds and its output."""
    with open(stdin_path or os.devnull, "rb") as feed, tempfile.TemporaryFile() as out:
        p = subprocess.Popen(argv, stdin=feed, stdout=out, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        err = p.stderr.read().decode()
        p.stderr.close()
        out.seek(0)
        text = out.read().decode()
    if p.returncode != 0:
        sys.exit(f"{' '.join(argv)} failed:\n{text}{err}")
    return usage.ru_utime + usage.ru_stime, text


def best(argv, runs, stdin_path=None):
    least, text = None, None
    for _ in range(runs):
        seconds, text = cpu_run(argv, stdin_path)
        least = seconds if least is None else min(least, seconds)
    return least, text


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", default=os.path.join(HERE, "..", "build", "vum"))
    ap.add_argument("--old", help="a second Vum program run the same way")
    ap.add_argument("--full", action="store_true", help="a 200 MB log and 10,000 files")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--data", default=os.path.join(tempfile.gettempdir(), "vum-real-programs"))
    ap.add_argument("--only", default="log,tree")
    a = ap.parse_args()
    os.makedirs(a.data, exist_ok=True)
    log, tree = prepare(a.data, a.full)
    only = a.only.split(",")
    env_home = tempfile.mkdtemp()
    os.environ["HOME"] = env_home
    os.environ["XDG_CONFIG_HOME"] = env_home
    jobs = []
    if "log" in only:
        jobs += [("log input", "log-summary", ["input"], log),
                 ("log read/lines", "log-summary", ["lines", log], None)]
    if "tree" in only:
        jobs += [("tree hash", "file-tree", ["hash", tree], None),
                 ("tree walk", "file-tree", ["walk", tree], None)]
    programs = [("vum", a.program)] + ([("old", a.old)] if a.old else [])
    print(f"{'job':<16}{'python s':>10}" + "".join(f"{name + ' s':>10}{'ratio':>7}" for name, _ in programs))
    for title, stem, args, stdin_path in jobs:
        py_s, py_out = best([sys.executable, os.path.join(HERE, stem + ".py")] + args, a.runs, stdin_path)
        row = f"{title:<16}{py_s:>10.3f}"
        for name, program in programs:
            s, out = best([program, os.path.join(HERE, stem + ".vum")] + args, a.runs, stdin_path)
            if out != py_out:
                sys.exit(f"{title}: {name}'s output differs from Python's:\n{out}\n----\n{py_out}")
            row += f"{s:>10.3f}{s / py_s:>7.2f}"
        print(row, flush=True)
    shutil.rmtree(env_home, ignore_errors=True)


if __name__ == "__main__":
    main()
