#!/usr/bin/env python3
"""The consoles' own files under pressure: a disk too full to take the
GUI console's settings or the terminal console's history, two consoles
saving one history at once, a history edited by hand and the copies saves
killed before their rename left beside it.

    console-files.py --program VUM [--only NAME]

The full disk is a small tmpfs the test mounts over a folder of its own
when it may (as root, in a mount namespace of its own through unshare);
elsewhere the settings folder is made read-only instead (run as nobody
when the test runs as root), which shows the same keeping of the old file.
The GUI console runs headless through event scripts (VUM_GUI_EVENTS), the
terminal console in tmux panes (those cases are skipped without tmux).
"""
import argparse
import importlib.util
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from pass_timeout import scaled  # noqa: E402
from tmux_pane import terminal_console  # noqa: E402

CFG_HEADER = 'Vum [Purpose: "Vum Console Configuration File"]\n'
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def load_tool(name):
    spec = importlib.util.spec_from_file_location(name.replace("-", "_"), os.path.join(HERE, name + ".py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


gui = load_tool("gui-console")


def cfg_file(config):
    return os.path.join(config, "vum", "Vum-Console", "console-cfg.vum")


def history_of(text):
    """The strings of the history block of a settings file."""
    block = re.search(r"history: \[([^\]]*)\]", text).group(1)
    return re.findall(r'"([^"^]*)"', block)


class FullDisk:
    """A folder whose file system has no room left: a tiny tmpfs mounted
    in this process's own mount namespace (the command prefix enters it),
    else a read-only folder and the user that must respect it."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "full")
        os.mkdir(self.path)
        self.prefix = []
        self.mounted = False
        if os.geteuid() == 0 and shutil.which("unshare"):
            probe = subprocess.run(["unshare", "-m", "sh", "-c",
                                    f"mount -t tmpfs -o size=64k tmpfs {self.path} && umount {self.path}"],
                                   capture_output=True)
            self.mounted = probe.returncode == 0 and not os.environ.get("VUM_TEST_NO_MOUNT")
        if self.mounted:
            self.kind = "a full tmpfs"
        else:
            self.kind = "a read-only folder"
            if os.geteuid() == 0:
                os.chmod(folder, 0o755)
                self.prefix = NOBODY

    def command(self, argv, setup):
        """argv run with the folder full: setup (shell text) prepares what
        is in it first, then the rest of the room is filled."""
        fill = f"{{ cat /dev/zero > {self.path}/filler 2>/dev/null; true; }}"
        if self.mounted:
            script = (f"mount -t tmpfs -o size=64k tmpfs {self.path} && {setup} && {fill} && exec \"$@\"")
            return ["unshare", "-m", "sh", "-c", script, "sh"] + argv
        subprocess.run(["sh", "-c", setup], check=True)
        for root, dirs, files in os.walk(self.path):
            for name in dirs + files:
                os.chmod(os.path.join(root, name), 0o555 if name in dirs else 0o444)
        os.chmod(self.path, 0o555)
        return self.prefix + argv


def settings_on_a_full_disk(program, folder):
    """Quit with the settings folder full: the old file stays whole, the
    failure is told once, the console still ends as asked."""
    disk = FullDisk(folder)
    old = CFG_HEADER + "font-size: 14\nhistory: [" + " ".join(f'"old input {i:03}"' for i in range(100)) + "]\n"
    seed = os.path.join(folder, "seed.vum")
    with open(seed, "w") as f:
        f.write(old)
    cfg_dir = os.path.join(disk.path, "vum", "Vum-Console")
    setup = f"mkdir -p {cfg_dir} && cp {seed} {cfg_dir}/console-cfg.vum"
    events = os.path.join(folder, "events.txt")
    with open(events, "w") as f:
        f.write(gui.enter("gui-console-ctx/font/size") + gui.DUMP + gui.enter("x: {" + "y" * 3000 + "} 1 + 1")
                + gui.enter("quit/return 4"))
    os.chmod(folder, 0o755)
    os.chmod(events, 0o644)
    env = dict(os.environ, VUM_DISPLAY="headless", VUM_GUI_EVENTS=events, XDG_CONFIG_HOME=disk.path,
               XDG_CACHE_HOME=os.path.join(folder, "cache"))
    env.pop("DISPLAY", None)
    program = gui_program(program, disk.prefix, folder)
    # The file is read back from inside the namespace, before it goes.
    kept = os.path.join(folder, "kept")
    os.mkdir(kept)
    os.chmod(kept, 0o777)
    argv = disk.command(["sh", "-c", f'"$0"; status=$?; cat {cfg_dir}/console-cfg.vum > {kept}/after; exit $status',
                         program], setup)
    p = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, cwd=folder,
                       timeout=scaled(120))
    out, err = p.stdout, p.stderr
    with open(os.path.join(kept, "after")) as f:
        after = f.read()
    problems = []
    if "== 14" not in out:
        problems.append("the settings were not read: " + out[-500:])
    if p.returncode != 4:
        problems.append(f"exit status {p.returncode}, not 4")
    if after != old:
        problems.append(f"the settings file changed ({len(after)} bytes, was {len(old)})")
    told = err.count("The console's settings were not saved to ")
    if told != 1:
        problems.append(f"the failure was told {told} times: {err[-1000:]!r}")
    return problems, disk.kind


def gui_program(program, prefix, folder):
    if not prefix or subprocess.run(prefix + ["test", "-x", program]).returncode == 0:
        return program
    for name in os.listdir(os.path.dirname(program)):
        if name.endswith(".so") or name.endswith(".conf"):
            shutil.copy(os.path.join(os.path.dirname(program), name), folder)
    copy = os.path.join(folder, "vum")
    shutil.copy(program, copy)
    os.chmod(copy, 0o755)
    return copy


def two_gui_consoles(program, folder):
    """While one console runs, another starts, takes an input and quits;
    the first quits after it: the file keeps both consoles' inputs."""
    config = os.path.join(folder, "config")
    os.makedirs(os.path.dirname(cfg_file(config)))
    with open(cfg_file(config), "w") as f:
        f.write(CFG_HEADER + 'history: ["from before"]\n')
    with open(os.path.join(folder, "second.txt"), "w") as f:
        f.write(gui.enter("2 + 2") + gui.enter("quit"))
    with open(os.path.join(folder, "second.vum"), "w") as f:
        f.write(f'Vum []\ncall/wait/shell {{VUM_GUI_EVENTS={folder}/second.txt "{program}"}}\n')
    first = gui.enter("1 + 1") + gui.enter("do %second.vum") + gui.enter("3 + 3") + gui.enter("quit")
    p = gui.run(program, first, folder, config=config)
    with open(cfg_file(config)) as f:
        saved = history_of(f.read())
    wanted = ["quit", "3 + 3", "do %second.vum", "1 + 1", "quit", "2 + 2", "from before"]
    problems = []
    if p.returncode != 0:
        problems.append(f"status {p.returncode}: {p.stderr[-1000:]}")
    if saved != wanted:
        problems.append(f"history {saved}, not {wanted}")
    return problems, None


def gui_ended_by_signal(program, folder, signum):
    """The GUI console ended by SIGTERM, or by SIGHUP (the terminal it came
    from closed) while it waits for input, or while code runs: what was
    typed is in the settings file, and the signal still ends it."""
    problems = []
    for while_ in ("waiting", "running"):
        config = os.path.join(folder, f"config-{signum}-{while_}")
        os.makedirs(os.path.dirname(cfg_file(config)))
        with open(cfg_file(config), "w") as f:
            f.write(CFG_HEADER + 'history: ["from before"]\n')
        # The file the last input writes says that the inputs were taken,
        # and that the code runs on (a wait) or the console waits for more.
        ready = os.path.join(folder, f"ready-{signum}-{while_}")
        last = f"write %ready-{signum}-{while_} {{}}" + (" wait 60" if while_ == "running" else "")
        # The script's last line waits long after the signal is due.
        events = os.path.join(folder, f"events-{signum}-{while_}.txt")
        with open(events, "w") as f:
            f.write(gui.enter("1 + 1") + gui.enter(last) + "after 120000\n" + gui.enter("quit"))
        env = dict(os.environ, VUM_DISPLAY="headless", VUM_GUI_EVENTS=events, XDG_CONFIG_HOME=config,
                   XDG_CACHE_HOME=os.path.join(folder, "cache"))
        env.pop("DISPLAY", None)
        p = subprocess.Popen([program], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=env, cwd=folder)
        try:
            deadline = time.monotonic() + scaled(60)
            while not os.path.exists(ready) and p.poll() is None and time.monotonic() < deadline:
                time.sleep(0.02)
            seen = os.path.exists(ready)
            started = time.monotonic()
            p.send_signal(signum)
            p.communicate(timeout=scaled(60))
            if while_ == "running" and time.monotonic() - started > scaled(30):
                problems.append(f"{while_}: the signal did not end the running code")
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        if not seen:
            problems.append(f"{while_}: the inputs were not taken")
        if p.returncode != -signum:
            problems.append(f"{while_}: status {p.returncode}, not the signal's {-signum}")
        with open(cfg_file(config)) as f:
            saved = history_of(f.read())
        wanted = [last, "1 + 1", "from before"]
        if saved != wanted:
            problems.append(f"{while_}: history {saved}, not {wanted}")
    return problems, None


def terminal_cases(program, folder):
    """Yields the terminal console's cases when tmux is there."""
    if shutil.which("tmux") is None:
        return
    yield "terminal: two consoles", lambda: two_terminals(program, folder)
    yield "terminal: history on a full disk", lambda: history_on_a_full_disk(program, folder)
    yield "terminal: history edited by hand, and copies left by killed saves", \
        lambda: history_edited_and_left_copies(program, folder)
    yield "terminal: three consoles at once", lambda: three_terminals_at_once(program, folder)


def two_terminals(program, folder):
    """Two terminal consoles take turns: each input lands in the history
    file whatever the other saved in between."""
    config = os.path.join(folder, "tconfig")
    os.makedirs(os.path.join(config, "vum"))
    with open(os.path.join(config, "vum", "history"), "w") as f:
        f.write('"from before"\n')
    a = terminal_console(program, config, f"vum-files-a-{os.getpid()}")
    b = terminal_console(program, config, f"vum-files-b-{os.getpid()}")
    problems = []
    try:
        for pane, line, n in [(a, "1 + 1", 2), (b, "2 + 2", 2), (a, "3 + 3", 3)]:
            pane.keys(line, "Enter")
            if not pane.wait_for(">> ", count=n):
                problems.append(f"no prompt after {line}")
        with open(os.path.join(config, "vum", "history")) as f:
            saved = f.read().splitlines()
        wanted = ['"3 + 3"', '"2 + 2"', '"1 + 1"', '"from before"']
        if saved != wanted:
            problems.append(f"history file {saved}, not {wanted}")
    finally:
        a.close()
        b.close()
    return problems, None


def history_edited_and_left_copies(program, folder):
    """A history file edited by hand (a line that is no string) keeps that
    line, as a string of its text, when the console saves. As it starts,
    the console removes a copy a killed save left (named as saves name
    their copies, by a process that has ended) and nothing else: not a copy
    whose process still runs (another console's save under way), not a
    file of the user's whatever its name or age."""
    config = os.path.join(folder, "hconfig")
    own = os.path.join(config, "vum")
    os.makedirs(own)
    with open(os.path.join(own, "history"), "w") as f:
        f.write('"one"\nprint "edited"\n"two"\n')
    ended = subprocess.Popen(["true"])
    ended.wait()
    left_by_kill = f"history.vum-{ended.pid}-Q9x8Zz"
    users = ["history.AbC123", "history.backup", "history.2025ab", "history.notes1", f"history.{ended.pid}.Q9x8Zz",
             "history.bak", "notes.Ab1234", f"history.vum-{ended.pid}-Q9x8Zz.mine"]
    under_way = f"history.vum-{os.getpid()}-Lv1234"
    for name in users + [left_by_kill, under_way]:
        with open(os.path.join(own, name), "w") as f:
            f.write('"a copy"\n')
        os.utime(os.path.join(own, name), (1_600_000_000, 1_600_000_000))
    pane = terminal_console(program, config, f"vum-files-edited-{os.getpid()}")
    problems = []
    try:
        pane.keys("1 + 1", "Enter")
        if not pane.wait_for(">> ", count=2):
            problems.append("no prompt after 1 + 1")
        with open(os.path.join(own, "history")) as f:
            saved = f.read().splitlines()
        wanted = ['"1 + 1"', '"one"', '"print ^"edited^""', '"two"']
        if saved != wanted:
            problems.append(f"history file {saved}, not {wanted}")
        left = sorted(os.listdir(own))
        if left != sorted(["history", under_way] + users):
            problems.append(f"the folder holds {left}")
    finally:
        pane.close()
    return problems, None


def three_terminals_at_once(program, folder):
    """Three terminal consoles each take a line every 0.15 s, their saves
    overlapping: the history file ends with every line of every console."""
    config = os.path.join(folder, "three")
    os.makedirs(os.path.join(config, "vum"))
    # A long history makes each save long enough for the saves to overlap.
    with open(os.path.join(config, "vum", "history"), "w") as f:
        f.write("".join(f'"older input {i:04}"\n' for i in range(2000)))
    panes = [terminal_console(program, config, f"vum-files-three-{n}-{os.getpid()}") for n in range(3)]
    problems = []
    rounds = 15
    try:
        for pane in panes:
            if not pane.wait_for(">> "):
                problems.append("no first prompt")
        for r in range(rounds):
            for n, pane in enumerate(panes):
                pane.keys(f"{n * 100 + r} + 0")
            # The three Enters at once, so the saves they start overlap.
            enters = [subprocess.Popen(["tmux", "-L", pane.socket, "send-keys", "Enter"], env=pane.env)
                      for pane in panes]
            for enter in enters:
                enter.wait()
            time.sleep(0.15)
        for n, pane in enumerate(panes):
            if not pane.wait_for(">> ", count=rounds + 1):
                problems.append(f"console {n}: no prompt after its last line")
        with open(os.path.join(config, "vum", "history")) as f:
            saved = set(f.read().splitlines())
        lost = [f"{n * 100 + r} + 0" for n in range(3) for r in range(rounds) if f'"{n * 100 + r} + 0"' not in saved]
        if lost:
            problems.append(f"{len(lost)} lines lost: {lost}")
    finally:
        for pane in panes:
            pane.close()
    return problems, None


def history_on_a_full_disk(program, folder):
    """Inputs typed while the history's folder is full: the file keeps
    what it had, and the console says so once, not at every input."""
    disk = FullDisk(folder)
    seed = os.path.join(folder, "history-seed")
    old = "".join(f'"old input {i:03}"\n' for i in range(200))
    with open(seed, "w") as f:
        f.write(old)
    setup = f"mkdir -p {disk.path}/vum && cp {seed} {disk.path}/vum/history"
    argv = disk.command(["sh", "-c", f'"$0"; cat {disk.path}/vum/history > {folder}/history-copy; mv {folder}/history-copy {folder}/history-after; '
                         'sleep 30',
                         program], setup)
    os.chmod(folder, 0o777)
    pane = terminal_console(program, disk.path, f"vum-files-full-{os.getpid()}",
                            command=" ".join(f"'{a}'" for a in argv))
    problems = []
    try:
        if not pane.wait_for(">> "):
            return [f"no prompt: {pane.screen()[-500:]}"], disk.kind
        for n, line in enumerate(["1 + 1", "2 + 2", "3 + 3"], 2):
            pane.keys(line, "Enter")
            if not pane.wait_for(">> ", count=n):
                problems.append(f"no prompt after {line}")
        pane.keys("C-d")
        after = os.path.join(folder, "history-after")
        pane.wait_until(lambda: os.path.exists(after))
        with open(after) as f:
            now = f.read()
            if now != old:
                problems.append(f"the history file changed: {now[:300]!r}")
        told = pane.screen().count("The console's history was not saved to ")
        if told != 1:
            problems.append(f"the failure was told {told} times:\n{pane.screen()[-1500:]}")
    finally:
        pane.close()
    return problems, disk.kind


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--only")
    args = ap.parse_args()
    program = os.path.abspath(args.program)
    failed = 0
    with tempfile.TemporaryDirectory() as top:
        os.chmod(top, 0o755)  # for nobody, where the disk is a read-only folder
        cases = [("gui: settings on a full disk", lambda f: settings_on_a_full_disk(program, f)),
                 ("gui: two consoles", lambda f: two_gui_consoles(program, f)),
                 ("gui: ended by SIGTERM", lambda f: gui_ended_by_signal(program, f, signal.SIGTERM)),
                 ("gui: ended by SIGHUP", lambda f: gui_ended_by_signal(program, f, signal.SIGHUP))]
        for name, _ in list(terminal_cases(program, top)):
            cases.append((name, {"terminal: two consoles": lambda f: two_terminals(program, f),
                                 "terminal: history on a full disk":
                                     lambda f: history_on_a_full_disk(program, f),
                                 "terminal: history edited by hand, and copies left by killed saves":
                                     lambda f: history_edited_and_left_copies(program, f),
                                 "terminal: three consoles at once":
                                     lambda f: three_terminals_at_once(program, f)}[name]))
        # A collection at every allocation makes a window's start-up take
        # minutes: that pass keeps to the terminal's cases.
        tortured = os.environ.get("VUM_GC_TORTURE", "0") not in ("", "0")
        for name, fn in cases:
            if args.only and args.only != name:
                continue
            if tortured and not args.only and name.startswith("gui:"):
                print(f"{name}: skipped in the torture pass")
                continue
            folder = tempfile.mkdtemp(dir=top)
            os.chmod(folder, 0o755)
            try:
                problems, kind = fn(folder)
            except Exception as e:  # noqa: BLE001 - a case that breaks is a failure, the others still run
                problems, kind = [f"{type(e).__name__}: {e}"], None
            finally:
                for root, dirs, _ in os.walk(folder):
                    for d in dirs:
                        os.chmod(os.path.join(root, d), 0o755)
            where = f" ({kind})" if kind else ""
            if problems:
                failed += 1
                print(f"FAILED: {name}{where}:\n  " + "\n  ".join(problems))
            else:
                print(f"ok: {name}{where}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
