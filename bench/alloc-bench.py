#!/usr/bin/env python3
"""Workloads that make many short-lived values, in Vum and in CPython in one
run: a string built from formed integers, a map keyed by fresh strings,
load-json and to-json of a generated document of 40,000 nested records
(about 5.7 MB), and load-csv of 100,000 rows of five fields. Prints each
time (best of --runs) and Vum's ratio to CPython.

    python3 bench/alloc-bench.py [--program build/vum] [--runs 3] [--only NAME]

Pin it to one core on a quiet machine (taskset -c N) and read the ratios.
"""
import argparse
import csv
import io
import json
import os
import random
import subprocess
import sys
import tempfile

import json_records
from timing import best

FORM_APPEND_COUNT = 2_000_000
MAP_KEYS = 500_000
JSON_RECORDS = 40_000
CSV_ROWS = 100_000


JSON_WORDS = ["alpha", "beta", "gamma", "delta", "\u00e9t\u00e9", "na\u00efve", "tab\there", "quote\"d"]


def json_document():
    return json_records.document(JSON_WORDS, count=JSON_RECORDS)


def csv_document():
    rng = random.Random(11)
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    for i in range(CSV_ROWS):
        writer.writerow([i, f"name {rng.randint(0, 99999)}", f"{rng.uniform(0, 1000):.3f}",
                         "a, quoted \"field\"" if i % 7 == 0 else "plain", rng.choice(["x", "yy", "zzz"])])
    return out.getvalue()


def python_times(folder, runs, only):
    with open(os.path.join(folder, "doc.json"), encoding="utf-8") as f:
        json_text = f.read()
    with open(os.path.join(folder, "rows.csv"), encoding="utf-8") as f:
        csv_text = f.read()

    def form_append():
        s = ""
        for i in range(1, FORM_APPEND_COUNT + 1):
            s += str(i - 1)
        return len(s)

    def fresh_keys():
        m = {}
        for i in range(1, MAP_KEYS + 1):
            m["k" + str(i)] = i
        return len(m)

    data = json.loads(json_text)
    work = {
        "form-append": form_append,
        "map-fresh-keys": fresh_keys,
        "load-json": lambda: json.loads(json_text),
        "to-json": lambda: json.dumps(data),
        "load-csv": lambda: list(csv.reader(io.StringIO(csv_text))),
    }
    return {name: best(fn, runs) for name, fn in work.items() if not only or name == only}


VUM_SCRIPT = """Vum []
runs: {runs}
timed: func [name body /local best t] [
    best: none
    loop runs [
        recycle
        t: now/precise do body t: to float! difference now/precise t
        if any [none? best t < best] [best: t]
    ]
    print [name best]
]
only: {only}
json-text: read %doc.json
csv-text: read %rows.csv
data: load-json json-text
if any [none? only only = "form-append"] [
    timed "form-append" [s: copy "" repeat i {form_append_count} [append s form i - 1]]
]
if any [none? only only = "map-fresh-keys"] [
    timed "map-fresh-keys" [m: make map! [] repeat i {map_keys} [put m append copy "k" i i]]
]
if any [none? only only = "load-json"] [timed "load-json" [load-json json-text]]
if any [none? only only = "to-json"] [timed "to-json" [to-json data]]
if any [none? only only = "load-csv"] [timed "load-csv" [load-csv csv-text]]
"""


def vum_times(program, folder, runs, only):
    script = os.path.join(folder, "bench.vum")
    with open(script, "w", encoding="utf-8") as f:
        f.write(VUM_SCRIPT.format(runs=runs, only=f'"{only}"' if only else "none",
                                  form_append_count=FORM_APPEND_COUNT, map_keys=MAP_KEYS))
    result = subprocess.run([program, script], cwd=folder, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"vum failed ({result.returncode}):\n{result.stdout}\n{result.stderr}")
    times = {}
    for line in result.stdout.splitlines():
        name, _, value = line.rpartition(" ")
        times[name] = float(value)
    return times


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", default="build/vum")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--only")
    ap.add_argument("--write", help="only write doc.json and rows.csv into this folder (for a profiler run)")
    args = ap.parse_args()
    folder = args.write or tempfile.mkdtemp()
    with open(os.path.join(folder, "doc.json"), "w", encoding="utf-8") as f:
        f.write(json_document())
    with open(os.path.join(folder, "rows.csv"), "w", encoding="utf-8") as f:
        f.write(csv_document())
    if args.write:
        return
    program = os.path.abspath(args.program)
    vum = vum_times(program, folder, args.runs, args.only)
    py = python_times(folder, args.runs, args.only)
    print(f"{'workload':16} {'vum s':>9} {'python s':>9} {'ratio':>7}")
    for name, t in py.items():
        v = vum.get(name)
        print(f"{name:16} {v:9.3f} {t:9.3f} {v / t:7.2f}")


if __name__ == "__main__":
    main()
