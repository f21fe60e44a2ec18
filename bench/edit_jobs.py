"""What the benchmarks of edits against CPython share (series-edits-bench.py,
table-edits-bench.py): a table of jobs, each run by Vum in a process of its
own and timed inside Vum (what it builds first left out), and by Python
in-process, the best of three. A job is

    name: (n, Vum set-up, Vum timed body, Vum result, Python job(n) -> (set-up, body))

where the Vum texts take {n} and the result is an integer both sides give
(a count or a length), so that both did the same work.

    import edit_jobs   # bench/ is the script's own folder, so on sys.path
    seconds, result = edit_jobs.vum_job(program, JOBS, name, n)
"""
import os
import subprocess
import sys
import tempfile
import time


def run_vum(program, script, stdin=None):
    """Runs a script printing a time and an integer, with a home of its own
    (and stdin from a file, or none): (seconds, the integer)."""
    with tempfile.NamedTemporaryFile("w", suffix=".vum", delete=False) as f:
        f.write(script)
        path = f.name
    try:
        with tempfile.TemporaryDirectory() as home, open(stdin or os.devnull, "rb") as feed:
            env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home)
            p = subprocess.run([program, path], stdin=feed, capture_output=True, text=True, timeout=3600, env=env)
    finally:
        os.unlink(path)
    if p.returncode != 0 or len(p.stdout.split()) != 2:
        sys.exit(f"{script}\n{p.stdout} {p.stderr}")
    seconds, result = p.stdout.split()
    return max(float(seconds), 1e-6), int(result)


def vum_job(program, jobs, name, n):
    _, setup, body, result, _ = jobs[name]
    script = ("Vum []\n" + setup.format(n=n) + "\nt: now/precise\n" + body.format(n=n) +
              "\nt: to float! difference now/precise t\nprint [t " + result + "]\n")
    return run_vum(program, script)


def python_job(jobs, name, n):
    """Python's best of three, each run on data made afresh before its clock
    starts."""
    make, body = jobs[name][4](n)
    least, result = None, None
    for _ in range(3):
        data = make()
        start = time.perf_counter()
        result = body(data)
        elapsed = time.perf_counter() - start
        least = elapsed if least is None else min(least, elapsed)
    return max(least, 1e-9), result
