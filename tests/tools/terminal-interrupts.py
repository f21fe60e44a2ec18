#!/usr/bin/env python3
"""The signal keys at the terminal console, in a tmux pane, at every moment:
no key ends the console or loses what was typed ahead, Ctrl-Backslash and
Ctrl-S do nothing, and Ctrl-C halts what runs (saying "(halted)", with no
"^C" before it) or does nothing.

First fixed cases: Ctrl-Backslash while `wait`, a printing loop and a
child process run, and inside keys typed ahead; Ctrl-S before a line and
while output runs; Ctrl-C while the console's own steps run between two
inputs (a word of its loop redefined to take its time) and while the
result marker is formed. Then bursts from a fixed seed: an input of two
lines entered, then Ctrl-C, Ctrl-Backslash, Ctrl-S or Ctrl-Z a few
milliseconds after its Enter (a Ctrl-Z is followed by the continue signal
a shell's `fg` sends, as tmux itself does); a line typed after each must run as typed.

    terminal-interrupts.py --program VUM [--seed N] [--bursts N]

Exits 77 (skipped) when tmux is not installed.
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from output_check import report  # noqa: E402
from pass_timeout import pass_factor, scaled  # noqa: E402
from tmux_pane import SKIP, expecter, terminal_console  # noqa: E402

BURST_KEYS = ["C-c", "C-\\", "C-s", "C-z"]


def process_state(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return ""


def wait_until(test, timeout):
    end = time.time() + scaled(timeout)
    while time.time() < end:
        if test():
            return True
        time.sleep(0.01)
    return test()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--seed", type=int, default=114)
    ap.add_argument("--bursts", type=int, help="by default 40, fewer in the slower passes")
    args = ap.parse_args()
    if not shutil.which("tmux"):
        print("tmux is not installed: skipped")
        return SKIP
    bursts = args.bursts if args.bursts is not None else max(10, int(40 / pass_factor()))
    failures = []
    expect = expecter(failures)
    rng = random.Random(args.seed)

    with tempfile.TemporaryDirectory() as config:
        pid_file = os.path.join(config, "pid")
        # The console's own process id, for the continue signal after Ctrl-Z.
        command = f"sh -c 'echo $$ > {pid_file}; exec {os.path.abspath(args.program)}'"
        pane = terminal_console(args.program, config, f"vum-interrupts-{os.getpid()}", command=command)
        send = ["tmux", "-L", pane.socket, "send-keys"]
        n = 0

        def runs(what):
            """A line typed now runs as typed."""
            nonlocal n
            n += 1
            line = f"print 9000 + {n}"
            pane.keys(line, "Enter")
            expect(pane, f">> {line}\n{9000 + n}\n>> ", what)

        def alive():
            return "exit-status=" not in pane.screen()

        try:
            with open(pid_file) as f:
                pid = int(f.read())

            # Ctrl-Backslash while code runs does nothing: the code ends as it would.
            for what, code, shows in [
                ("wait", "wait 0.6 print {waited}", "waited"),
                ("a printing loop", 'loop 40 [prin "." wait 0.02] print "looped"', "looped"),
                ("a child process", 'call/wait "sleep 0.6" print "called"', "called"),
            ]:
                pane.keys(code, "Enter")
                expect(pane, ">> " + code, f"Ctrl-Backslash during {what}: the line")
                pane.keys("C-\\")
                expect(pane, f"{shows}\n>> ", f"Ctrl-Backslash during {what}")
                runs(f"after Ctrl-Backslash during {what}")
                if not alive():
                    break

            # Keys typed ahead while code runs, with Ctrl-Backslash and Ctrl-S among
            # them: all of them are kept, those two do nothing.
            if alive():
                pane.keys("wait 0.5", "Enter")
                pane.keys('print "abc', "C-\\", "def", "C-s", 'ghi"', "Enter")
                expect(pane, 'print "abcdefghi"\nabcdefghi\n>> ', "Ctrl-Backslash and Ctrl-S in keys typed ahead")
                pane.keys('print "jkl', "C-\\", 'mno"', "Enter")
                expect(pane, 'print "jklmno"\njklmno\n>> ', "Ctrl-Backslash in a line")
                # Ctrl-S while output runs freezes nothing.
                pane.keys('repeat i 30 [print ["row" i] wait 0.01]', "Enter")
                pane.keys("C-s")
                expect(pane, "row 30\n", "Ctrl-S while output runs")
                runs("after Ctrl-S")

            # Ctrl-C while the console's own steps run between two inputs: no
            # catch of the user's is there; it halts, and the console reads on.
            if alive():
                pane.keys("slow-word?: :word?  word?: func [v [any-type!]] "
                          "[if string? get/any 'v [wait 0.6] slow-word? get/any 'v]", "Enter")
                expect(pane, "== func", "the loop's step slowed")
                pane.keys("1 + 1", "Enter")
                expect(pane, ">> 1 + 1", "the line before Ctrl-C in the loop's steps")
                pane.keys("C-c")
                expect(pane, ">> 1 + 1\n(halted)\n>> ", "Ctrl-C in the loop's own steps")
                pane.keys("word?: :slow-word?", "Enter")
                runs("after Ctrl-C in the loop's own steps")
            # Ctrl-C while the result marker is formed.
            if alive():
                pane.keys('system/console/result: does [wait 0.6 "=="]', "Enter")
                pane.keys("3 + 4", "Enter")
                expect(pane, ">> 3 + 4", "the line before Ctrl-C in the result marker")
                pane.keys("C-c")
                expect(pane, ">> 3 + 4\n(halted)\n>> ", "Ctrl-C in the result marker")
                pane.keys('system/console/result: "=="', "Enter")
                runs("after Ctrl-C in the result marker")
            # Ctrl-C while code runs: "(halted)" on a line of its own, no "^C",
            # and a line typed ahead before it runs after.
            if alive():
                pane.keys("wait 5", "Enter")
                expect(pane, ">> wait 5", "the wait before Ctrl-C")
                if not pane.wait_until(lambda: not pane.editing()):
                    failures.append("Enter: the line editor kept the terminal")
                pane.keys("print 555", "Enter", "C-c")
                expect(pane, ">> wait 5\n(halted)\n>> print 555\n555\n>> ", "Ctrl-C during wait, a line typed ahead")

            # Bursts: a key a few milliseconds after an Enter.
            for burst in range(bursts if alive() else 0):
                key = rng.choice(BURST_KEYS)
                delay = rng.random() * 0.012
                subprocess.run(send + ["[1 2", "Enter", "3]", "Enter"], env=pane.env, check=True, capture_output=True)
                time.sleep(delay)
                subprocess.run(send + [key], env=pane.env, check=True, capture_output=True)
                if key == "C-z":
                    # tmux itself continues a pane's processes that stop; the
                    # signal is sent all the same, in case it has not yet.
                    wait_until(lambda: process_state(pid) == "T", 0.2)
                    os.kill(pid, signal.SIGCONT)
                runs(f"burst {burst} ({key} {delay * 1000:.1f} ms after Enter)")
                shown = pane.screen()
                for bad in ("no catch", "Throw Error", "exit-status=", "^C", "^\\"):
                    if bad in shown:
                        failures.append(f"burst {burst} ({key}): {bad!r} on screen:\n{shown.rstrip()[-1500:]}")
                if len(failures) > 3 or "exit-status=" in shown:
                    break
                # Each burst starts from a clean screen.
                pane.keys("C-l")
            for bad in ("no catch", "Throw Error", "^C"):
                if bad in pane.screen():
                    failures.append(f"{bad!r} on screen:\n{pane.screen().rstrip()[-1500:]}")
        except subprocess.CalledProcessError as e:
            failures.append(f"the pane is gone (tmux: {e})")
        finally:
            pane.close()
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
