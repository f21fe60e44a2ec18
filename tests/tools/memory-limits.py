#!/usr/bin/env python3
"""The program under a limit on its address space (ulimit -v), set in the
child before it runs: it starts and works under 1 GB, and what does not
fit is the no-memory error that try catches, after which the script goes
on; at every tight limit it starts and answers, or says it cannot; a
refused allocation collects first. Reading a file of known size takes its size once; decompressing takes
its output's size once.

    memory-limits.py --program VUM [--only NAME]

Skipped (status 77) in the sanitized build: its shadow memory alone is
more address space than any of these limits.
"""
import argparse
import os
import pty
import resource
import select
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pass_timeout import scaled  # noqa: E402

MB = 1 << 20
GB = 1 << 30


def limited(limit):
    def set_limit():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return set_limit


def run(program, folder, limit, body):
    script = os.path.join(folder, "case.vum")
    with open(script, "w", encoding="utf-8") as f:
        f.write("Vum []\n" + body + "\nprint \"end\"\n")
    return subprocess.run([program, script], cwd=folder, capture_output=True, text=True,
                          preexec_fn=limited(limit), timeout=scaled(600))


def expect(result, lines):
    out = result.stdout.splitlines()
    wanted = lines + ["end"]
    if result.returncode != 0 or out != wanted:
        raise AssertionError(f"status {result.returncode}, output {out!r}, wanted {wanted!r}\n"
                             f"stderr: {result.stderr[-2000:]}")


# What try gave: the error's id, the length of a series that came back,
# or "done".
PROBE = """probe: func [body /local r] [
    r: try body
    print case [error? r [mold r/id] series? r [length? r] true ["done"]]
]
"""


def case_starts_and_works_under_1_gb(program, folder):
    # Blocks, strings and a 100 MB binary: the heap's frames, big frames
    # and nodes all come from what the limit leaves.
    expect(run(program, folder, 1 * GB, """
b: copy []
repeat i 300000 [append b reduce [i form i]]
print length? b
print length? head insert/dup make binary! 100000000 #{00} 100000000
print 1 + 2"""), ["600000", "100000000", "3"])


def case_data_that_does_not_fit_is_no_memory(program, folder):
    # Many small series, then one buffer larger than what is left: each an
    # error that try catches, and the work goes on after it.
    expect(run(program, folder, 1 * GB, PROBE + """
probe [b: copy [] loop 100000000 [append b copy "abc"] b]
b: none
probe [make binary! 1500000000]
probe [copy "still working"]"""), ["no-memory", "no-memory", "13"])


def case_read_binary_takes_the_size_once(program, folder):
    # A sparse 1 GB file under 2 GB: the file's bytes and the program's own
    # needs fit once, not twice.
    with open(os.path.join(folder, "big.bin"), "wb") as f:
        f.truncate(1 * GB)
    with open(os.path.join(folder, "bigger.bin"), "wb") as f:
        f.truncate(1900 * MB)
    expect(run(program, folder, 2 * GB, PROBE + """
probe [read/binary %big.bin]
probe [read/binary %bigger.bin]
probe [read/binary %/dev/zero]
probe [read %bigger.bin]"""), [str(1 * GB), "no-memory", "no-memory", "no-memory"])


def case_decompress_takes_the_output_once(program, folder):
    def zeros(size):
        packer = zlib.compressobj(9)
        chunk = bytes(64 * MB)
        parts = [packer.compress(chunk) for _ in range(size // len(chunk))]
        return b"".join(parts) + packer.flush()
    with open(os.path.join(folder, "fits.z"), "wb") as f:
        f.write(zeros(768 * MB))
    with open(os.path.join(folder, "too-big.z"), "wb") as f:
        f.write(zeros(1536 * MB))
    expect(run(program, folder, 1536 * MB, PROBE + """
probe [decompress read/binary %fits.z 'zlib]
probe [decompress read/binary %too-big.z 'zlib]
probe [copy "still working"]"""), [str(768 * MB), "no-memory", "13"])


def case_refused_allocation_collects_first(program, folder):
    # Each buffer is garbage once the next is made, and the pacing of
    # collections has not reached them when the system refuses the next:
    # that refusal collects and asks again before it is no-memory. A binary
    # grown in place (its big frame made larger) does the same.
    expect(run(program, folder, 48 * MB, PROBE + """
probe [loop 200 [b: make binary! 4000000] 'done]
b: none
big: head insert/dup make binary! 1000000 #{00} 1000000
probe [loop 50 [b: copy #{} loop 6 [append b big]] 'done]
probe [copy "still working"]"""), ["done", "done", "13"])

def case_containers_of_natives_are_no_memory(program, folder):
    # Natives that build their output in C++ containers (the bytes to
    # write, the text of a mold) before the series: their failure is the
    # same error.
    expect(run(program, folder, 1536 * MB, PROBE + """
b: head insert/dup make binary! 450000000 #{41} 450000000
probe [write %out.bin b]
probe [mold b]
b: none
probe [copy "still working"]"""), ["no-memory", "no-memory", "13"])


def case_console_goes_on_after_running_out(program, folder):
    # Loops that fill the heap with many small values, or one string grown
    # until its next size does not fit: the error that reports it, the
    # forms of the console's next lines and the values they make must all
    # find room, and the session answers afterwards.
    loops = ['b: copy [] r: try [forever [append b copy "ab"]]',
             's: copy "" r: try [forever [append s "abcdefghij"]]',
             'b: copy [] r: try [forever [append/only b copy []]]',
             'b: copy [] r: try [forever [append b make object! [a: 1]]]']
    for loop in loops:
        result = subprocess.run([program], cwd=folder, input=loop + "\nprint r/id\n1 + 1\n",
                                capture_output=True, text=True, preexec_fn=limited(400 * MB),
                                timeout=scaled(120))
        tail = result.stdout.splitlines()[-4:]
        if result.returncode != 0 or tail != ["no-memory", ">> 1 + 1", "== 2", ">> "]:
            raise AssertionError(f"{loop}: status {result.returncode}, output ends {tail!r}\n"
                                 f"stderr: {result.stderr[-2000:]}")


def console(program, folder, limit, text):
    env = dict(os.environ, HOME=folder, XDG_CONFIG_HOME=os.path.join(folder, "config"))
    return subprocess.run([program], cwd=folder, input=text, capture_output=True, text=True, env=env,
                          preexec_fn=limited(limit), timeout=scaled(60))


def case_console_answers_after_no_memory_just_above_start_up(program, folder):
    # The runtime's thread takes its stack from what the limit leaves: a
    # request that took nothing fails as no-memory, and the console answers
    # the next line and ends as its input does.
    for limit_kb in (300000, 307200):
        result = console(program, folder, limit_kb * 1024,
                         "e: try [make string! 2000000000] e/id\n1 + 1\n")
        out = result.stdout.splitlines()
        if result.returncode != 0 or out[-4:] != ["== no-memory", ">> 1 + 1", "== 2", ">> "]:
            raise AssertionError(f"{limit_kb} KB: status {result.returncode}, output {out!r}\n"
                                 f"stderr: {result.stderr[-2000:]}")


def case_start_up_without_memory_says_so(program, folder):
    # At every limit, the program starts and answers, or says "not enough
    # memory" on standard error and ends with a status that is not 0; never
    # another runtime error. Just above what start-up needs, a console that
    # answered may run out at its next step: that is told as running out of
    # memory, with a status that is not 0. (Below about 8 MB the system's
    # loader itself may fail before the program runs, as the image grows.)
    problems = []
    for limit_kb in list(range(8000, 40000, 2000)) + [280000, 290000, 310000, 320000]:
        result = console(program, folder, limit_kb * 1024, "1 + 1\n")
        answered = "== 2" in result.stdout
        ran_out_after = (answered and result.returncode != 0
                         and "*** Runtime Error 94: out of memory" in result.stderr)
        started = (result.returncode == 0 and answered) or ran_out_after
        told = result.returncode != 0 and "not enough memory" in result.stderr
        # The system's loader may refuse the program before it runs.
        refused = result.returncode == 127 and "error while loading shared libraries" in result.stderr
        if refused:
            continue
        if not (started or told) or ("Runtime Error" in result.stdout + result.stderr and not ran_out_after):
            problems.append(f"{limit_kb} KB: status {result.returncode}, output {result.stdout[-300:]!r}, "
                            f"stderr {result.stderr[-300:]!r}")
    if problems:
        raise AssertionError("\n".join(problems))


def mapped_image_bytes(path):
    """What the kernel maps of an ELF program before anything in it runs:
    its loadable segments and its loader's."""
    with open(path, "rb") as f:
        data = f.read(1 << 16)
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    total = 0
    for i in range(phnum):
        at = phoff + i * phentsize
        kind, = struct.unpack_from("<I", data, at)
        if kind == 1:  # PT_LOAD
            total += struct.unpack_from("<Q", data, at + 0x28)[0]
        elif kind == 3:  # PT_INTERP: the loader's path
            offset, = struct.unpack_from("<Q", data, at + 0x08)
            size, = struct.unpack_from("<Q", data, at + 0x20)
            total += mapped_image_bytes(data[offset:offset + size].rstrip(b"\0").decode())
    return total


def at_terminal(program, folder, limit, lines):
    """The console under a pseudo-terminal: each line typed once a new
    prompt shows; its status and all it showed once it ends (or is ended
    when it stops answering)."""
    env = dict(os.environ, HOME=folder, XDG_CONFIG_HOME=os.path.join(folder, "config"), TERM="xterm")
    env.pop("DISPLAY", None)
    pid, fd = pty.fork()
    if pid == 0:
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        os.execve(program, [program], env)
    seen = b""
    typed = 0
    end = time.time() + scaled(30)
    while time.time() < end:
        if typed < len(lines) and seen.count(b">> ") > typed:
            os.write(fd, lines[typed].encode() + b"\r")
            typed += 1
        ready, _, _ = select.select([fd], [], [], 0.1)
        if not ready:
            continue
        try:
            data = os.read(fd, 65536)
        except OSError:
            data = b""
        if not data:
            break
        seen += data
    else:
        os.kill(pid, 9)
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return os.waitstatus_to_exitcode(status), seen.decode("utf-8", "replace").replace("\r", "")


def case_tight_limits_start_or_say_so(program, folder):
    # From 4 MB to 40 MB by 512 KB, with its input piped and at a terminal:
    # the console starts, answers, survives a no-memory that try caught and
    # answers again; or start-up says it has not enough memory, with status
    # 94. Never a runtime error, a fault or an abort, and never an error of
    # the console's own steps. Below what the system's loader needs, the
    # loader refuses the program before it runs (status 127, its message),
    # and below the size of the program's own image the kernel cannot even
    # start it (killed, nothing shown).
    image = mapped_image_bytes(program)
    lines = ["e: try [make string! 2000000000] e/id", "1 + 1", "quit"]
    problems = []
    for limit_kb in range(4096, 40960 + 1, 512):
        limit = limit_kb * 1024
        piped = console(program, folder, limit, "\n".join(lines[:2]) + "\n")
        status, shown = at_terminal(program, folder, limit, lines)
        for how, status, out, err in [("piped", piped.returncode, piped.stdout, piped.stderr),
                                      ("at a terminal", status, shown, shown)]:
            answered = status == 0 and "== no-memory" in out and "== 2" in out and "*** " not in out + err
            told = status == 94 and "*** Start-up failed: not enough memory" in err and "== no-memory" not in out
            refused = status == 127 and "error while loading shared libraries" in err
            not_started = status == -11 and not (out + err).strip() and limit < image
            if not (answered or told or refused or not_started):
                problems.append(f"{limit_kb} KB {how}: status {status}, output {out[-300:]!r}, "
                                f"stderr {err[-300:]!r}")
    if problems:
        raise AssertionError("\n".join(problems))


def case_recursion_limit_follows_the_stack(program, folder):
    # Under a limit the stack is smaller, and so is the depth calls may
    # reach: deep recursion is the language's stack overflow, never a fault.
    for limit_kb in (40000, 300000):
        expect(run(program, folder, limit_kb * 1024, PROBE + """
f: func [n] [either n = 0 [0] [1 + f n - 1]]
probe [f 100000]
g: func [n] [either n = 0 [0] [1 + do [g n - 1]]]
probe [g 100000]
h: func [n] [either n = 0 [0] [1 + parse [a] [(h n - 1) skip]]]
probe [h 100000]
probe [f 500]"""), ["stack-overflow", "stack-overflow", "stack-overflow", "done"])


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--only")
    args = ap.parse_args()
    if os.environ.get("VUM_TEST_SANITIZED", "") not in ("", "0"):
        print("skipped: the sanitizers' shadow memory does not fit under these limits")
        return 77
    program = os.path.abspath(args.program)
    failed = 0
    for name, fn in CASES.items():
        if args.only and name != args.only:
            continue
        with tempfile.TemporaryDirectory() as folder:
            try:
                fn(program, folder)
                print(f"ok   {name}")
            except (AssertionError, subprocess.TimeoutExpired) as e:
                failed += 1
                print(f"FAIL {name}: {e}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
