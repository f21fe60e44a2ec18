"""What the benchmarks that time a Vum script headless share: their
arguments and the run of the script.

    import headless_run
    args = headless_run.arguments(count=1000)
    run = headless_run.run_script(args.program, SCRIPT.format(count=args.count), timeout=600)
"""
import argparse
import os
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def arguments(count, callgrind=False):
    """--program (the build's vum by default) and --count (`count` by
    default), read from the command line; with `callgrind`, also the switch
    --callgrind for a benchmark that can count instructions instead."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", default=os.path.join(HERE, "..", "build", "vum"))
    ap.add_argument("--count", type=int, default=count)
    if callgrind:
        ap.add_argument("--callgrind", action="store_true", help="count instructions instead of timing")
    return ap.parse_args()


def run_script(program, text, timeout, wrapper=()):
    """Runs the text, a script without its header, in a vum of its own on
    the headless driver (under the `wrapper` command, valgrind say): the
    finished process, its output as text."""
    env = dict(os.environ, VUM_DISPLAY="headless")
    with tempfile.NamedTemporaryFile("w", suffix=".vum", delete=False) as f:
        f.write("Vum []\n" + text)
        path = f.name
    try:
        return subprocess.run([*wrapper, program, path], stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env,
                              timeout=timeout)
    finally:
        os.unlink(path)
