#!/usr/bin/env python3
"""The repetition test: the inputs of every transcript, run several times in
one vum process, must show the transcript's output at every run and must
not make memory grow once a full collection is done.

    repeat-transcripts.py --program VUM [--runs N] [--transcripts DIR]
                          [--tolerance BYTES] [--malloc-tolerance BYTES]
                          [--rss-tolerance KB] [--only NAME] [--shard I/N]
    repeat-transcripts.py --program VUM --self-test

After each run the tool sends `recycle` and reads four figures: the bytes
the runtime's series and nodes hold (`stats`), the bytes of its own heap
(the fifth figure of `stats/info`), the bytes malloc holds (`malloc-bytes`,
a word that only VUM_TEST_HOOKS makes: pixel stores, codec buffers, what
handles keep) and the process's anonymous resident set
(RssAnon of /proc/PID/status: a leak's memory, without the file pages of
libraries and font caches, which come and go), and counts the files it has open. The figures
of the last run must not exceed those of the second run by more than the
tolerances (none for the files); the first run is left out, since it
interns words, grows the stacks and tables to their working sizes and
fills caches once. A byte figure fails only when it grew in both halves of
the runs too: a table that doubles once after run 2 is no leak
(grows_throughout).

Before each transcript the global words get back the values start-up gave
them (the words it did not define are unset) and the working folder, a
temporary one, is restored: each transcript then finds what it finds when
it runs alone, and its output must match its own, `...` included. Inputs
that end the session are left out, and so is a transcript that ends with a
status of its own. Under the collector's torture switch the runs take too
long for CI and the tool passes at once; in a sanitized build the resident
set is not checked.

With --shard I/N the process repeats the I-th of N shares of the
transcripts (every N-th in name order, from the I-th, counted from 1): CTest
runs the shares as tests of their own, side by side, and together they
repeat every transcript.

With --self-test the tool repeats transcripts planted for it (PLANTED), each
alone, and fails unless the check passes the steady ones and names the
figure that grows in the others.
"""
import argparse
import contextlib
import ctypes
import difflib
import os
import re
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import importlib.util  # noqa: E402
import io  # noqa: E402
from pass_timeout import scaled  # noqa: E402

_spec = importlib.util.spec_from_file_location("run_transcript", os.path.join(HERE, "run-transcript.py"))
run_transcript = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(run_transcript)
import output_check  # noqa: E402

# Transcripts left out, with the reason. (A transcript whose session ends
# with a status of its own is left out by that status.)
SKIP = {
    # Its 100 MB strings and 100,000-deep values take most of a run's time.
    "limits": "too slow to repeat",
    # A dozen looks at the whole 1920x1080 screen, each composed anew.
    "gui-shown-again": "too slow to repeat",
    # Every code point molded and loaded, as a char and in a string.
    "char": "too slow to repeat",
}
# Every transcript starts with the global words as start-up left them: the
# words it finds unset must be unset however many transcripts ran before
# it, and a word one of them redefined (date.transcript ends with
# `system: none`) would break the ones after it. KEEP_STATE is run first:
# it keeps the words and their values, the schemes registered (port and
# url-parser register their own) and the working folder; the reset
# brings them back and moves to a new empty folder under it, so that the
# files a transcript wrote at one run are not there at the next. The two
# words it defines are on one line so that both exist when the words are
# taken. The GUI's dispatch (system/view's awake, capture phase, switches
# and event functions) and the platform's routines come back too: a
# transcript that puts a logging awake or a spy in their place leaves the
# next ones their own. Once a GUI word has mapped the view module, the
# headless driver's presents are drained too: a transcript that reads them
# finds only its own, whichever ran before it.
KEEP_STATE = ("repeat-kept: context [globals: system/words words: words-of globals "
              "values: values-of globals folder: copy what-dir "
              "owner: system schemes: copy system/schemes "
              "view-words: [awake capture-events capturing? auto-sync? debug? silent?] "
              "view-values: collect [foreach w view-words [keep/only get/any in system/view w]] "
              "handlers: copy system/view/handlers platform-words: words-of system/view/platform "
              "platform-values: values-of system/view/platform] "
              "repeat-reset: func [\"Brings back the start-up state.\" folder /local kept reset i] ["
              "kept: :repeat-kept reset: :repeat-reset "
              "foreach w exclude words-of kept/globals kept/words [unset w] "
              "set/any kept/words kept/values repeat-kept: :kept repeat-reset: :reset "
              "append clear kept/owner/schemes kept/schemes "
              "repeat i length? kept/view-words [set/any in kept/owner/view pick kept/view-words i "
              "pick kept/view-values i] "
              "append clear kept/owner/view/handlers kept/handlers "
              "set/any kept/platform-words kept/platform-values "
              "if all [value? 'gui-test find read %/proc/self/maps \"libvum-view.so\"] [gui-test/presents] "
              "change-dir make-dir/deep append copy kept/folder folder ()]")
# Transcripts that run in every repetition but whose output is not compared,
# with the state of their own they find again at the next run. (The global
# words, the schemes, the working folder and the GUI's dispatch and
# platform routines are reset; the other fields of the system object and
# the runtime's own tables are not.)
OUTPUT_VARIES = {
    "gui-module-loading": "the view module stays mapped once the first run's GUI word loaded it",
    "gui-backend-init": "the backend starts once a process: later runs find the first run's metrics and module",
    "gui-backend-init-scaled": "the backend starts once a process: later runs find the first run's metrics and module",
    "console-engine": "takes system/console away and puts its own in place",
    "debugger": "its watches stay set",
    "help": "sets system/build's fields",
    "profile": "anonymous functions are numbered for the process's life",
    "scripts-and-directories": "shows the currencies registered after its own, the next run included",
    "system-object": "counts what other transcripts add to the system object",
    "gui-screens": "its two monitors come from VUM_HEADLESS_MONITORS, which the repeating process does not set",
}
# Inputs that end the session are left out wherever they appear (a path
# set through a word named q is no quit).
QUITS = re.compile(r"^\s*(quit|halt|q)(/[^\s:/]+)*(\s|$)")
# What the window system tells standard error when a loop ends with
# nothing left to wait for: the single runner keeps standard error apart
# from the session, the repeating process merges the two.
STDERR_NOTICES = ("vum: no window, timer or input is left to wait for: the event loop ends",
                  "vum: nothing was queued to answer the alert (gui-test/answer [ok], or its keys): it gives none")
# What --self-test repeats, each in a process of its own, with the message
# the check must give (None: it must pass). A block made at start-up, which
# no reset brings back, is where a planted leak keeps what it adds.
PLANTED = [
    # Blocks that run twice get compiled forms, and a word holds them until
    # the next reset: a cache of a few thousand, so how many a run's blocks
    # get depends on how full the run before left it, and malloc's figure
    # swings by megabytes between odd and even runs (gui-layout alone: 11.2
    # MB, then 9.2). Runs 2, 6 and 10 are alike, so the halves see no growth.
    ("forms-cache", None,
     ">> fs: collect [repeat i 3000 [keep func [x] [x + 1]]]  foreach f fs [f 1 f 2]  length? fs\n== 3000\n"),
    # 1 kB of pixels a run, which malloc holds: ten runs pass the tolerance.
    ("malloc-growth", "malloc holds",
     ">> append system/options/module-paths make image! 16x16  ()\n"),
    # 3 kB of string a run.
    ("series-growth", "series and nodes hold",
     ">> append system/options/module-paths append/dup copy \"\" #\"x\" 3000  ()\n"),
    # 16 kB of pixels once, at the third run (a word a run counts them): a
    # step, as a table makes when it doubles, and no growth after it.
    ("one-step", None,
     ">> b: system/options/module-paths  append b 'run  if 3 = length? find b 'run [append b make image! 64x64]  ()\n"),
]
MARK = "@@repeat-mark@@"
START = "@@repeat-transcript@@"
END = "@@repeat-end@@"


class Transcript:
    """A transcript's inputs, as the lines fed to the program, and the
    output it must show each time they run."""

    def __init__(self, name, text):
        self.name = name
        expected, _, self.status = run_transcript.parse(text)
        asked = re.findall(r"^;\s*input-prompt: (.+)$", text.split("\n>> ")[0], re.M)
        self.lines = []
        self.expected = []
        dropping = False
        for line in expected:
            entry = run_transcript.prompted(line, run_transcript.PROMPT)
            answer = next((run_transcript.prompted(line, p) for p in asked
                           if run_transcript.prompted(line, p) is not None), None)
            cue = run_transcript.CUE.match(line)
            if entry is not None:
                dropping = bool(QUITS.match(entry))
                in_entry = True
                if not dropping:
                    self.lines.append(entry)
            elif answer is not None:
                in_entry = False
                if not dropping:
                    self.lines.append(answer)
            elif in_entry and cue:
                if not dropping:
                    self.lines.append(line[len(cue.group(0)):])
            else:
                in_entry = False
            if not dropping:
                self.expected.append(line)
        while self.expected and self.expected[-1].strip() == "":
            self.expected.pop()

    def feed(self, run):
        """The text to send: the reset, which gives the transcript an empty
        folder of its own at each run, and its inputs between two lines that
        mark where its output starts and ends."""
        marked = ([f"repeat-reset %{run}/{self.name}/", f'print "{START} {self.name}"']
                  + self.lines + [f'print "{END}"'])
        return "".join(line + "\n" for line in marked)

    def check(self, output):
        """The lines of a mismatch, or an empty list."""
        actual = [line for line in output
                  if line.rstrip() != run_transcript.PROMPT.rstrip() and line.rstrip() not in STDERR_NOTICES]
        expected = [line for line in self.expected if line.rstrip() != run_transcript.PROMPT.rstrip()]
        while actual and actual[-1].strip() == "":
            actual.pop()
        if output_check.matches(expected, actual):
            return []
        return list(difflib.unified_diff(expected, actual, "expected", "actual", lineterm="", n=1))


def load_transcripts(directory):
    """Every transcript that can run repeatedly, in file name order."""
    transcripts = []
    for name in sorted(os.listdir(directory)):
        stem, ext = os.path.splitext(name)
        if ext != ".transcript" or stem in SKIP:
            continue
        with open(os.path.join(directory, name), encoding="utf-8") as f:
            transcript = Transcript(stem, f.read())
        if transcript.status == 0:
            transcripts.append(transcript)
    return transcripts


def open_files(pid):
    """The process's open file descriptors: a port or handle whose
    finalizer did not run keeps its own."""
    return len(os.listdir(f"/proc/{pid}/fd"))


def rss_kb(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        for line in f:
            if line.startswith("RssAnon:"):
                return int(line.split()[1])
    return 0


def no_huge_pages():
    """With transparent huge pages always on, the kernel's background
    collapse of small pages into 2 MB ones raises the resident set at a
    moment of its own choosing, by megabytes, while nothing is allocated:
    seen as 5.9 MB between run 9 and run 10 with every other figure flat.
    The flag is inherited by the child and kept across exec."""
    PR_SET_THP_DISABLE = 41
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0)
    except (OSError, AttributeError):
        pass


class Session:
    """One vum process fed input by input, whose output is read as it comes."""

    def __init__(self, program, directory):
        # Headless, as the transcripts run (run-transcript.py).
        env = dict(os.environ, VUM_DISPLAY="headless")
        # malloc's per-thread cache keeps up to seven freed blocks of each
        # size and counts them as in use: without it, the bytes malloc holds
        # are the bytes the program holds. A fixed mmap threshold keeps
        # malloc from raising it each time a large block is freed: raised,
        # the next large blocks come from the heap, and once freed stay in
        # the resident set (steps of 8 to 18 MB at runs 3 to 10, with the
        # bytes malloc holds flat to the kilobyte; fixed, it is flat).
        tunables = [t for t in env.get("GLIBC_TUNABLES", "").split(":") if t]
        env["GLIBC_TUNABLES"] = ":".join(tunables + ["glibc.malloc.tcache_count=0",
                                                     "glibc.malloc.mmap_threshold=131072"])
        env["VUM_TEST_HOOKS"] = "1"
        self.proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, env=env, cwd=directory,
                                     preexec_fn=no_huge_pages)
        self.lines = []
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", errors="replace").rstrip("\n")
            with self.cond:
                self.lines.append(line)
                self.cond.notify_all()
        with self.cond:
            self.lines.append(None)
            self.cond.notify_all()

    def send(self, text):
        self.proc.stdin.write(text.encode("utf-8"))
        self.proc.stdin.flush()

    def measure(self, timeout, text=""):
        """Feeds the text, collects, then gives the runtime's figures, the
        resident set and the lines the text printed."""
        writer = threading.Thread(target=self.send, args=(text + f'recycle print ["{MARK}" stats pick stats/info 5 malloc-bytes]\n',),
                                  daemon=True)
        writer.start()
        pattern = re.compile(re.escape(MARK) + r" (\d+) (\d+) (\d+)$")
        # Each wake-up looks at the lines that came since the last: scanned
        # from the first each time, a run's thousands of lines made this
        # loop a seventh of the test's time.
        seen = 0
        with self.cond:
            while True:
                for i in range(seen, len(self.lines)):
                    line = self.lines[i]
                    if line is None:
                        raise RuntimeError("vum ended:\n" + "\n".join(l for l in self.lines[-40:] if l))
                    m = pattern.match(line)
                    if m:
                        output = self.lines[:i]
                        del self.lines[: i + 1]
                        writer.join()
                        return (int(m.group(1)), int(m.group(2)), int(m.group(3)), rss_kb(self.proc.pid),
                                open_files(self.proc.pid)), output
                seen = len(self.lines)
                if not self.cond.wait(timeout):
                    raise RuntimeError("no answer within %s s; the output ends:\n%s"
                                       % (timeout, "\n".join(l for l in self.lines[-40:] if l)))

    def close(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def sanitized(program):
    try:
        with open(program, "rb") as f:
            return b"__asan_init" in f.read()
    except OSError:
        return False


def shard(text):
    """I/N, 1 <= I <= N."""
    m = re.fullmatch(r"(\d+)/(\d+)", text)
    if not m or not 1 <= int(m.group(1)) <= int(m.group(2)):
        raise argparse.ArgumentTypeError(f"{text!r} is not I/N with 1 <= I <= N")
    return int(m.group(1)), int(m.group(2))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--transcripts", default=os.path.join(HERE, "..", "transcripts"))
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--tolerance", type=int, default=4096,
                    help="bytes the runtime's figure may differ between run 2 and the last")
    ap.add_argument("--malloc-tolerance", type=int, default=4096,
                    help="bytes malloc may hold more after the last run than after run 2")
    # Seen on a loaded machine: one step of 2.7 MB at run 5, then flat to
    # run 10, with series, heap and malloc flat to the byte; those three
    # catch a leak exactly, the resident set only a large one.
    ap.add_argument("--rss-tolerance", type=int, default=4096,
                    help="kilobytes the resident set may grow between run 2 and the last")
    # A timeout only catches a hang: a loaded machine took over 120 s for
    # one run of every transcript.
    ap.add_argument("--timeout", type=float, default=scaled(400))
    ap.add_argument("--only", action="append", default=[],
                    help="repeat this transcript alone (by name, without .transcript; may repeat)")
    ap.add_argument("--force", action="store_true", help="run under the torture switch too")
    ap.add_argument("--self-test", action="store_true",
                    help="repeat the planted transcripts and check what the check says of each")
    ap.add_argument("--shard", type=shard, default=(1, 1),
                    help="I/N: repeat the I-th of N shares of the transcripts")
    args = ap.parse_args()
    args.program = os.path.abspath(args.program)

    if not args.force and os.environ.get("VUM_GC_TORTURE", "") not in ("", "0"):
        print("skipped under the collector's torture switch")
        return 0
    # AddressSanitizer holds freed memory back for a while: the resident set
    # grows whatever the runtime does. (The bytes malloc holds are its own
    # count of what is allocated, which does count.)
    check_rss = not sanitized(args.program)
    if args.self_test:
        return self_test(args, check_rss)

    transcripts = load_transcripts(args.transcripts)
    if args.only:
        transcripts = [t for t in transcripts if t.name in args.only]
    index, count = args.shard
    transcripts = transcripts[index - 1::count]
    if not transcripts:
        print("no transcript in this share")
        return 1
    # The files the transcripts write go to a folder of their own.
    with tempfile.TemporaryDirectory(prefix="vum-repeat-") as directory:
        return repeat(args, transcripts, directory, check_rss)


def repeat(args, transcripts, directory, check_rss):
    session = Session(args.program, directory)
    figures = []
    ok = True
    try:
        session.measure(args.timeout, KEEP_STATE + "\n")
        for run in range(args.runs):
            figure, output = session.measure(args.timeout, "".join(t.feed(run + 1) for t in transcripts))
            figures.append(figure)
            print(f"run {run + 1}: series and nodes {figure[0]} bytes, heap {figure[1]} bytes, "
                  f"malloc {figure[2]} bytes, resident {figure[3]} kB, {figure[4]} files open")
            ok = check_outputs(transcripts, output, run + 1) and ok
    except (RuntimeError, BrokenPipeError) as e:
        print(f"repetition failed: {e}")
        session.close()
        return 1
    session.close()
    if len(figures) < 3:
        return 0 if ok else 1
    second, last = figures[1], list(figures[-1])
    # The resident set swings by a few MB from run to run (threads' stacks
    # and malloc's trimming happen when they happen, more so on a loaded
    # machine): the least of the last three runs is compared, which a real
    # leak raises as surely as the last.
    last[3] = min(f[3] for f in figures[-3:])
    limits = [("series and nodes hold", "bytes", args.tolerance, True, True),
              ("the runtime's heap holds", "bytes", args.tolerance, True, True),
              ("malloc holds", "bytes", args.malloc_tolerance, True, True),
              ("the resident set holds", "kB", args.rss_tolerance, check_rss, False),
              ("the process has", "files open", 0, True, False)]
    for i, ((what, unit, tolerance, checked, stepped), before, after) in enumerate(zip(limits, second, last)):
        if not checked or after - before <= tolerance:
            continue
        if stepped and not grows_throughout([f[i] for f in figures[1:]], tolerance):
            continue
        print(f"{what} {after - before} {unit} more after run {len(figures)} than after run 2")
        ok = False
    return 0 if ok else 1


def grows_throughout(values, tolerance):
    """Whether the figures from run 2 on grew in both halves of the span,
    each by its share of the tolerance. A table or pool that keeps its
    largest size doubles once when its load peaks, which a collection
    coming late can put after run 2: the all-transcript process held
    20 kB more from run 3 to run 10, the ownership table's pairs grown from
    512 to 1,024 and flat after. Growth at every run, by g, fails both
    halves exactly when it fails the whole span (each half's share of the
    tolerance is its share of the runs), and the last run alike, so no
    steady leak passes; a single step grows one half only, and a pool that
    fills up to its bound over several runs has stopped growing by the
    last one. Nor does a figure that falls back to run 2's or below at a
    later run: whatever it held more in between was not kept (the
    sanitized build's count of live allocations swung by 70 kB from one
    run to the next, up at odd runs and down at even ones, for one mix
    of GUI and other transcripts in one process, each flat alone); a leak
    never gives back what it took."""
    intervals = len(values) - 1
    if intervals < 2:
        return True
    middle = intervals // 2
    # A leak grows at the last run too, by its share of the tolerance; a
    # pool filling up to its bound (frames kept for reuse that follow the
    # heap's peak) has stopped by then.
    return min(values[1:]) > values[0] and all(
        values[b] - values[a] > tolerance * (b - a) / intervals
        for a, b in ((0, middle), (middle, intervals), (intervals - 1, intervals)))


def self_test(args, check_rss):
    """Each planted transcript alone, run --runs times: the check's verdict
    and message must be the planted ones."""
    failures = 0
    for name, message, text in PLANTED:
        transcript = Transcript(name, f"Planted for the repetition test's own check.\n{text}")
        with tempfile.TemporaryDirectory(prefix="vum-repeat-") as directory:
            report = io.StringIO()
            with contextlib.redirect_stdout(report):
                status = repeat(args, [transcript], directory, check_rss)
        said = report.getvalue()
        if message is None and status != 0:
            print(f"{name}: failed, though nothing in it grows:\n{said}")
            failures += 1
        elif message is not None and (status == 0 or f"{message} " not in said):
            print(f"{name}: the check did not say \"{message}\":\n{said}")
            failures += 1
    passed = len(PLANTED) - failures
    print(f"{passed} passed, {failures} failed")
    return 1 if failures else 0


def check_outputs(transcripts, output, run):
    """Each transcript must show its own output at every run: one that
    cannot run twice would leave the rest of its inputs untested."""
    sections = {}
    name = None
    start = re.compile("^" + re.escape(START) + r" (\S+)$")
    for line in output:
        m = start.match(line)
        if m:
            name = m.group(1)
            sections[name] = []
        elif name and line.startswith(run_transcript.PROMPT) and END in line:
            name = None
        elif name:
            sections[name].append(line)
    ok = True
    for t in transcripts:
        if t.name in OUTPUT_VARIES:
            continue
        diff = t.check(sections.get(t.name, []))
        if diff:
            ok = False
            print(f"run {run}: {t.name}.transcript shows other output:")
            print("\n".join(diff[:60]))
    return ok


if __name__ == "__main__":
    sys.exit(main())
