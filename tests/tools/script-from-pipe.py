#!/usr/bin/env python3
"""Scripts named on the command line that are no regular file: standard
input's pipe as /dev/stdin, a pipe handed over as /dev/fd/N (what a shell's
`vum <(...)` gives), a named pipe with a writer, and a character device.
Each is read to its end and run; what it prints is compared.

    script-from-pipe.py --program VUM [--only NAME]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pass_timeout import scaled  # noqa: E402
from script_cases import cases_main, output_lines, print_stderr, shown  # noqa: E402

# Longer than one read of a pipe, so that a script cut at the first read
# would lose its last line.
PADDING = "; " + "x" * 100 + "\n"
SCRIPT = ('Vum [title: "piped"]\n' + PADDING * 1000 +
          'print [system/script/header/title system/options/args]\n')


def writer(path, data):
    def feed():
        try:
            with open(path, "wb") as f:
                f.write(data)
        except BrokenPipeError:
            pass
    threading.Thread(target=feed, daemon=True).start()


# Each case: (arguments, standard input, descriptors to pass) for a folder,
# and the status and lines expected.
def case_stdin(folder):
    return ["/dev/stdin", "a"], SCRIPT.encode(), (), 0, ["piped a"]


def case_descriptor(folder):
    read_end, write_end = os.pipe()

    def feed():
        with os.fdopen(write_end, "wb") as f:
            try:
                f.write(SCRIPT.encode())
            except BrokenPipeError:
                pass
    threading.Thread(target=feed, daemon=True).start()
    return [f"/dev/fd/{read_end}", "b"], b"", (read_end,), 0, ["piped b"]


def case_named_pipe(folder):
    fifo = os.path.join(folder, "script.fifo")
    os.mkfifo(fifo)
    writer(fifo, SCRIPT.encode())
    return [fifo, "c"], b"", (), 0, ["piped c"]


def case_device(folder):
    # Read to its end, /dev/null is an empty script: no header in it.
    return ["/dev/null"], b"", (), 1, ["*** Error: Vum header not found!"]


CASES = {name[5:]: fn for name, fn in sorted(globals().items()) if name.startswith("case_")}


def run_case(program, name, fn, timeout):
    folder = tempfile.mkdtemp(prefix="vum-script-from-pipe-")
    try:
        arguments, stdin, fds, status, expected = fn(folder)
        run = subprocess.run([program] + arguments, cwd=folder, input=stdin, capture_output=True,
                             timeout=timeout, pass_fds=fds)
        for fd in fds:
            os.close(fd)
        # A script's reports come on standard error, after what it printed.
        actual = output_lines(run) + [line for line in run.stderr.decode("utf-8", "replace").split("\n") if line]
        if actual != expected or run.returncode != status:
            print(f"{name}: expected status {status} and" + shown(expected) +
                  f"\ngot status {run.returncode} and" + shown(actual))
            print_stderr(run.stderr.decode("utf-8", "replace"))
            return False
        return True
    except subprocess.TimeoutExpired:
        print(f"{name}: no end within {timeout} s")
        return False
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    return cases_main(CASES, run_case, scaled(30))


if __name__ == "__main__":
    sys.exit(main())
