#!/usr/bin/env python3
"""Files and child processes when things go wrong around them where a
transcript cannot reach: places an unprivileged user may not write or
enter, a file removed or cut short while it is read, a whole write on a
full disk or killed while it writes, a thousand calls that must leave no
descriptor or zombie behind, SIGTERM and SIGHUP while a child is waited
for, a runtime error's exit status, and a 1 GB read.

    file-process-faults.py --program VUM [--only NAME]

Each case runs a small script in a temporary folder of its own, removed
afterwards whatever happened. Permission cases run the program as nobody
(setpriv) when the test runs as root, since root ignores permission bits.
The 1 GB read runs in the plain pass only; the runtime error's report is
left to the plain and torture passes, as the sanitizers take over faults.
"""
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pass_timeout import scaled  # noqa: E402
from script_cases import cases_main, matches, output_lines, print_stderr, shown  # noqa: E402

HEADER = "Vum []\n"
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def flag(name):
    return os.environ.get(name, "") not in ("", "0")


TORTURE = flag("VUM_GC_TORTURE")
SANITIZED = flag("VUM_TEST_SANITIZED")


def signed32(n):
    return n - (1 << 32) if n >= 1 << 31 else n


def tries(*codes):
    """Script lines printing each code block, molded, and its result or the
    id of its error."""
    blocks = "\n".join(f"  [{c}]" for c in codes)
    return ("foreach code [\n" + blocks + "\n] [\n"
            "  r: try code print [mold code \"->\" either error? r [form r/id] [mold r]]\n]")


def outcome_lines(pairs):
    return [f"[{code}] -> {result}" for code, result in pairs]


class Case:
    """What a case gives: the script, its input, a command prefix, the
    expected standard output lines ("..." matches the rest), the exit
    status, and a check to run on the folder afterwards."""

    def __init__(self, script, expected, status=0, stdin=b"", prefix=(), after=None, pass_fds=(),
                 stderr_starts=None):
        self.script, self.expected, self.status = script, expected, status
        self.stdin, self.prefix, self.after, self.pass_fds = stdin, list(prefix), after, pass_fds
        self.stderr_starts = stderr_starts


def unprivileged(folder):
    """The command prefix that drops root, and lets nobody into the folder;
    None when root cannot drop its privileges here."""
    if os.geteuid() != 0:
        return []
    if shutil.which("setpriv") is None:
        return None
    os.chmod(folder, 0o755)
    return NOBODY


def runnable_by(prefix, program, folder):
    """The program, or a copy of it in the folder when the user the prefix
    runs as cannot reach it where it was built (a checkout under /root)."""
    if not prefix or subprocess.run(prefix + ["test", "-x", program]).returncode == 0:
        return program
    copy = os.path.join(folder, "vum-as-nobody")
    shutil.copy(program, copy)
    os.chmod(copy, 0o755)
    return copy


def table_case(rows, **kw):
    """A case from rows of (code, expected result or error id)."""
    script = tries(*(code for code, _ in rows))
    return Case(script, outcome_lines(rows), **kw)


# ---- Cases ----

def case_read_only_places(folder):
    # A read-only file in a read-only folder: nothing changes it, and each
    # attempt says so.
    ro = os.path.join(folder, "ro")
    os.mkdir(ro)
    with open(os.path.join(ro, "file.txt"), "w") as f:
        f.write("keep\n")
    os.chmod(os.path.join(ro, "file.txt"), 0o444)
    os.chmod(ro, 0o555)

    def after():
        os.chmod(ro, 0o755)
        assert sorted(os.listdir(ro)) == ["file.txt"], os.listdir(ro)
        with open(os.path.join(ro, "file.txt")) as f:
            assert f.read() == "keep\n", "the read-only file changed"

    rows = [
        ('write %ro/file.txt "x"', "cannot-open"),
        ('write/append %ro/file.txt "x"', "cannot-open"),
        ('write/seek %ro/file.txt "x" 1', "cannot-open"),
        ('write %ro/new.txt "x"', "cannot-open"),
        ("delete %ro/file.txt", "false"),
        ("rename %ro/file.txt %ro/other.txt", "false"),
        ("make-dir %ro/sub/", "no-create"),
        ("read %ro/file.txt", '"keep^/"'),
        ("read %ro/", "[%file.txt]"),
        ('call/error "ls /nonexistent" %ro/err.txt', "-1"),
    ]
    prefix = unprivileged(folder)
    return None if prefix is None else table_case(rows, prefix=prefix, after=after)


def case_locked_directory(folder):
    # A folder its user may not enter: what is inside can be neither read,
    # written, deleted nor seen, and the folder itself still exists.
    locked = os.path.join(folder, "locked")
    os.mkdir(locked)
    with open(os.path.join(locked, "secret.txt"), "w") as f:
        f.write("secret")
    os.chmod(locked, 0)

    def after():
        os.chmod(locked, 0o755)
        assert os.listdir(locked) == ["secret.txt"], os.listdir(locked)

    rows = [
        ("read %locked/", "cannot-open"),
        ("read %locked/secret.txt", "cannot-open"),
        ("read/binary %locked/secret.txt", "cannot-open"),
        ('write %locked/new.txt "x"', "cannot-open"),
        ('write/append %locked/secret.txt "x"', "cannot-open"),
        ("delete %locked/secret.txt", "false"),
        ("delete %locked/", "false"),
        ("exists? %locked/", "true"),
        ("exists? %locked/secret.txt", "false"),
        ("query %locked/secret.txt", "none"),
        ("size? %locked/secret.txt", "none"),
        ("dir? %locked/", "true"),
        ('call/output "echo hi" %locked/out.txt', "-1"),
        ('call/input "cat" %locked/secret.txt', "-1"),
    ]
    prefix = unprivileged(folder)
    return None if prefix is None else table_case(rows, prefix=prefix, after=after)


def case_reasons_differ(folder):
    # A file its user may not read, one that is missing, and a folder named
    # without its slash: each cannot-open error carries the system's reason.
    locked = os.path.join(folder, "locked.txt")
    with open(locked, "w") as f:
        f.write("secret")
    os.chmod(locked, 0)
    os.mkdir(os.path.join(folder, "sub"))
    prefix = unprivileged(folder)
    if prefix is None:
        return None
    script = "\n".join([
        "foreach code [[read %locked.txt] [write %locked.txt 1] [read %missing.txt] [read %sub]] [",
        "  e: try code print [mold code e/id mold e/arg2]",
        "]",
    ])
    return Case(script, [
        '[read %locked.txt] cannot-open "Permission denied"',
        '[write %locked.txt 1] cannot-open "Permission denied"',
        '[read %missing.txt] cannot-open "No such file or directory"',
        '[read %sub] cannot-open "Is a directory"',
    ], prefix=prefix)


def case_removed_while_open(folder):
    # The file is opened, removed, and read on through the descriptor that
    # still holds it; once its name is gone reading by name fails.
    data = os.urandom(200_000)
    path = os.path.join(folder, "gone.bin")
    with open(path, "wb") as f:
        f.write(data)
    fd = os.open(path, os.O_RDONLY)
    os.unlink(path)
    os.set_inheritable(fd, True)
    script = "\n".join([
        f"b: read/binary %/proc/self/fd/{fd}",
        "print [length? b checksum b 'crc32]",
        "print error? try [read %gone.bin]",
    ])
    return Case(script, [f"{len(data)} {signed32(zlib.crc32(data))}", "true"], pass_fds=(fd,),
                after=lambda: os.close(fd))


def case_truncated_while_read(folder):
    # Another process empties and rewrites the file while it is read over
    # and over: each read gives a prefix of it, never more, never garbage.
    size = 4_000_000
    path = os.path.join(folder, "moving.txt")
    with open(path, "wb") as f:
        f.write(b"a" * size)
    stop = threading.Event()

    def churn():
        with open(path, "r+b") as f:
            while not stop.is_set():
                f.truncate(0)
                f.seek(0)
                f.write(b"a" * size)
                f.flush()

    thread = threading.Thread(target=churn, daemon=True)
    thread.start()

    def after():
        stop.set()
        thread.join()

    script = "\n".join([
        "bad: 0",
        "loop 40 [b: read/binary %moving.txt",
        f"  if any [(length? b) > {size} find b #{{00}} find b #{{62}}] [bad: bad + 1]]",
        "print bad",
    ])
    return Case(script, ["0"], after=after)


def case_runtime_error_status(folder):
    # A fault ends the program with its runtime error's number. The signal
    # comes from a child, as a fault a script cannot make itself.
    if SANITIZED:
        return None
    script = 'prin "before "\ncall/wait {sh -c \'kill -ILL $PPID; sleep 5\'}\nprint "after"'
    return Case(script, ["before "], status=17, stderr_starts="*** Runtime Error 17: illegal instruction\n")


def case_large_binary_read(folder):
    # A sparse 1 GB file, read whole as binary. Plain pass only: elsewhere
    # it costs minutes and gigabytes and shows nothing more.
    if TORTURE or SANITIZED:
        return None
    path = os.path.join(folder, "big.bin")
    size = 1 << 30
    with open(path, "wb") as f:
        f.truncate(size)
        f.seek(1000)
        f.write(b"AB")
        f.seek(size - 1)
        f.write(b"Z")
    script = "\n".join([
        "b: read/binary %big.bin",
        "print [length? b copy/part at b 1000 4 to char! last b first b]",
    ])
    return Case(script, [f"{size} #{{00414200}} Z 0"])


# A command prefix that runs the program with files limited to `size`
# bytes, a write past it failing as on a full disk (EFBIG, the signal that
# would end the program ignored).
FILE_SIZE_LIMIT = ("import os, resource, signal, sys; signal.signal(signal.SIGXFSZ, signal.SIG_IGN); "
                   "n = int(sys.argv[1]); resource.setrlimit(resource.RLIMIT_FSIZE, (n, n)); "
                   "os.execvp(sys.argv[2], sys.argv[2:])")


def small_disk(folder, size):
    """A folder `full` that takes `size` bytes at most: a tmpfs of its own
    where the test may mount one (as root), else any file in it is limited
    to that size. The prefix to run the program with, and what undoes it."""
    full = os.path.join(folder, "full")
    os.mkdir(full)
    if os.geteuid() == 0 and shutil.which("mount") and subprocess.run(
            ["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", full], capture_output=True).returncode == 0:
        return full, [], once(lambda: subprocess.run(["umount", full], capture_output=True))
    return full, [sys.executable, "-c", FILE_SIZE_LIMIT, str(size)], lambda: None


def once(fn):
    """fn, done the first time it is called and no more."""
    done = []

    def call():
        if not done:
            done.append(True)
            fn()
    return call


def case_full_disk_keeps_the_old_file(folder):
    # A write or save that does not fit leaves the old file as it was (it
    # still loads) and no new file beside it; a new file that does not fit
    # is not left behind. The disk is 1 MB; the old file 16 KB.
    full, prefix, undo = small_disk(folder, 1 << 20)
    old = b"Vum []\n" + b"".join(b"%d\n" % i for i in range(3000))
    old = old[:16384]
    old = old[:old.rfind(b"\n") + 1]
    with open(os.path.join(full, "settings.vum"), "wb") as f:
        f.write(old)

    def after():
        try:
            names = sorted(os.listdir(full))
            with open(os.path.join(full, "settings.vum"), "rb") as f:
                now = f.read()
        except OSError as e:
            now = str(e)
        finally:
            undo()
        assert names == ["settings.vum", "small.txt"], names
        assert now == old, f"settings.vum is now {len(now)} bytes, was {len(old)}"

    rows = [
        ("save %full/settings.vum big", "write-error"),
        ("write %full/settings.vum big", "write-error"),
        ("write/lines %full/settings.vum reduce [big]", "write-error"),
        ("write %full/new.txt big", "write-error"),
        ("exists? %full/new.txt", "false"),
        ("equal? before load %full/settings.vum", "true"),
        ('write %full/small.txt "fits" read %full/small.txt', '"fits"'),
    ]
    case = table_case(rows, prefix=prefix, after=after)
    case.script = 'big: head insert/dup copy "" "x" 2000000\nbefore: load %full/settings.vum\n' + case.script
    return case


def case_whole_write_keeps_the_file_s_ways(folder):
    # A whole write replaces a file by a new one: the new one keeps the old
    # one's permissions, a symbolic link stays a link (its target written),
    # a file with two names is seen new under both, and a new file takes
    # the permissions open gives one. /append and /seek write the file
    # itself; so does a write to /dev/stdout when standard output is a file.
    def made(name, text, mode=0o644):
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    made("private.txt", "old", 0o640)
    made("target.txt", "old")
    os.symlink("target.txt", os.path.join(folder, "link.txt"))
    made("one.txt", "old")
    os.link(os.path.join(folder, "one.txt"), os.path.join(folder, "two.txt"))
    inode = os.stat(made("log.txt", "ab")).st_ino
    stdout = made("stdout.txt", "")
    out_inode = os.stat(stdout).st_ino
    mask = os.umask(0)
    os.umask(mask)

    def after():
        def read(name):
            with open(os.path.join(folder, name)) as f:
                return f.read()
        def mode(name):
            return os.stat(os.path.join(folder, name)).st_mode & 0o7777
        assert mode("private.txt") == 0o640 and read("private.txt") == "new", (oct(mode("private.txt")),)
        assert os.path.islink(os.path.join(folder, "link.txt")), "link.txt is no link any more"
        assert read("target.txt") == "new", read("target.txt")
        assert read("two.txt") == "new", "the second name of one.txt sees the old file"
        assert mode("fresh.txt") == 0o666 & ~mask, oct(mode("fresh.txt"))
        assert os.stat(os.path.join(folder, "log.txt")).st_ino == inode, "log.txt was replaced"
        assert read("log.txt") == "aBc", read("log.txt")
        assert os.stat(stdout).st_ino == out_inode, "standard output's file was replaced"
        assert "to stdout" in read("stdout.txt"), read("stdout.txt")
        left = sorted(n for n in os.listdir(folder) if "." in n and n.rsplit(".", 1)[1] not in ("txt", "vum"))
        assert not left, f"left beside the files: {left}"

    script = "\n".join([
        'write %private.txt "new"',
        'write %link.txt "new"',
        'write %one.txt "new"',
        'write %fresh.txt "new"',
        'write/append %log.txt "c"',
        'write/seek %log.txt "B" 1',
        'write %/dev/stdout "to stdout^/"',
    ])
    return Case(script, [], prefix=["sh", "-c", f'exec "$0" "$@" >> {shlex.quote(stdout)}'], after=after)



NOTE = "user.vum-test"
# An access list giving user 12345 read and write: user, named user, group,
# mask and others entries, as the kernel stores them.
ACL = bytes([2, 0, 0, 0, 1, 0, 6, 0, 255, 255, 255, 255, 2, 0, 6, 0, 0x39, 0x30, 0, 0, 4, 0, 4, 0, 255, 255, 255, 255,
             16, 0, 6, 0, 255, 255, 255, 255, 32, 0, 4, 0, 255, 255, 255, 255])
ACL_NAME = "system.posix_acl_access"


def attributes(path):
    """The extended attributes of a file that a test sets, as a dict."""
    found = {}
    for name in (NOTE, ACL_NAME):
        try:
            found[name] = os.getxattr(path, name)
        except OSError:
            pass
    return found


def give_attributes(path, acl=True):
    """A note and, where the file system takes it, an access list; False
    when the file system takes no extended attributes at all."""
    try:
        os.setxattr(path, NOTE, b"kept")
    except OSError:
        return False
    if acl:
        try:
            os.setxattr(path, ACL_NAME, ACL)
        except OSError:
            pass
    return True


def case_attributes_kept(folder):
    # A whole write keeps the file's extended attributes and its access
    # list, as it keeps its mode and owner.
    path = os.path.join(folder, "noted.txt")
    with open(path, "w") as f:
        f.write("old")
    if not give_attributes(path):
        print("attributes_kept: skipped: the temporary folder's file system takes no extended attributes")
        return None
    before = attributes(path)
    mode = os.stat(path).st_mode & 0o7777

    def after():
        with open(path) as f:
            assert f.read() == "new", "not written"
        assert attributes(path) == before, f"attributes {sorted(attributes(path))}, were {sorted(before)}"
        assert os.stat(path).st_mode & 0o7777 == mode, oct(os.stat(path).st_mode)
        assert sorted(os.listdir(folder)) == ["case.vum", "noted.txt"], os.listdir(folder)

    return table_case([('write %noted.txt "new" true', "true"), ("save %noted.txt 'new true", "true"),
                       ('write %noted.txt "new" true', "true")], after=after)


class KernelGuards:
    """fs.protected_symlinks and fs.protected_regular on while it lives,
    as they were after; `reason` says why they could not be set."""

    NAMES = ("/proc/sys/fs/protected_symlinks", "/proc/sys/fs/protected_regular")

    def __init__(self):
        self.saved, self.reason = {}, None
        try:
            for name in self.NAMES:
                with open(name) as f:
                    self.saved[name] = f.read().strip()
            for name in self.NAMES:
                with open(name, "w") as f:
                    f.write("1")
        except OSError as e:
            self.reason = f"the kernel's guards cannot be set here ({e})"
            self.restore()

    def restore(self):
        for name, value in self.saved.items():
            try:
                with open(name, "w") as f:
                    f.write(value)
            except OSError:
                pass
        self.saved = {}


def case_sticky_folder_guards(folder):
    # In a sticky folder anyone may write, a symbolic link or a file another
    # user planted: a whole write is refused as the shell's > is, and what
    # the link names, and the planted file, stay as they were.
    if os.geteuid() != 0:
        print("sticky_folder_guards: skipped: planting another user's files takes root")
        return None
    guards = KernelGuards()
    if guards.reason:
        print(f"sticky_folder_guards: skipped: {guards.reason}")
        return None
    shared = os.path.join(folder, "shared")
    os.mkdir(shared)
    os.chmod(shared, 0o1777)
    victim = os.path.join(folder, "victim.txt")
    with open(victim, "w") as f:
        f.write("victim")
    os.symlink(victim, os.path.join(shared, "report.txt"))
    os.lchown(os.path.join(shared, "report.txt"), 65534, 65534)
    planted = os.path.join(shared, "planted.txt")
    with open(planted, "w") as f:
        f.write("theirs")
    os.chown(planted, 65534, 65534)
    shell = [subprocess.run(["sh", "-c", f"echo x > {name}"], capture_output=True).returncode
             for name in (os.path.join(shared, "report.txt"), planted)]

    def after():
        guards.restore()
        assert shell == [1, 1] or shell == [2, 2], f"the shell's > was not refused ({shell})"
        with open(victim) as f:
            assert f.read() == "victim", "the file the link names was written"
        with open(planted) as f:
            assert f.read() == "theirs", "the planted file was written"
        assert os.stat(planted).st_uid == 65534
        assert sorted(os.listdir(shared)) == ["planted.txt", "report.txt"], os.listdir(shared)

    rows = [('write %shared/report.txt "root\'s" true', "cannot-open"),
            ("save %shared/report.txt 'root true", "cannot-open"),
            ('write %shared/planted.txt "root\'s" true', "cannot-open"),
            ('write %shared/fresh.txt "new" read %shared/fresh.txt', '"new"'),
            ("delete %shared/fresh.txt", "true")]
    case = table_case(rows, after=after)
    return case


def case_full_disk_every_way(folder):
    # A disk with no room left: a whole write (beside the file, or in place
    # for a file with a second name, one in a folder its user may not
    # write, one with attributes), an append and a write from a position
    # each fail with the old bytes whole and nothing left beside them.
    full, prefix, undo = small_disk(folder, 1 << 20)
    if prefix:
        undo()
        print("full_disk_every_way: skipped: no tmpfs can be mounted here (root only)")
        return None
    old = b"".join(b"%05d\n" % i for i in range(2731))[:16384]
    files = ["plain.txt", "target.txt", "one.txt", "two.txt", "noted.txt", "ro/held.txt", "log.txt"]
    os.mkdir(os.path.join(full, "ro"))
    for name in files:
        if name == "two.txt":
            os.link(os.path.join(full, "one.txt"), os.path.join(full, name))
            continue
        with open(os.path.join(full, name), "wb") as f:
            f.write(old)
    os.symlink("target.txt", os.path.join(full, "link.txt"))
    noted = give_attributes(os.path.join(full, "noted.txt"), acl=False)
    before = attributes(os.path.join(full, "noted.txt"))
    user = unprivileged(folder)
    if user:
        for root, dirs, names in os.walk(full):
            for name in dirs + names:
                os.lchown(os.path.join(root, name), 65534, 65534)
        os.chown(full, 65534, 65534)
        os.chown(os.path.join(full, "ro"), 0, 0)
    os.chmod(os.path.join(full, "ro"), 0o555)
    filler = os.open(os.path.join(full, "filler"), os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        while os.write(filler, b"\0" * 4096) > 0:
            pass
    except OSError:
        pass
    finally:
        os.close(filler)
    listing = sorted(os.listdir(full))

    def after():
        held = {}
        try:
            names = sorted(os.listdir(full))
            for name in files:
                with open(os.path.join(full, name), "rb") as f:
                    held[name] = f.read()
            now = attributes(os.path.join(full, "noted.txt"))
        except OSError as e:
            raise AssertionError(f"the files cannot be read back: {e}")
        finally:
            undo()
        assert names == listing, f"the folder holds {names}, held {listing}"
        changed = [f"{name} ({len(b)} bytes)" for name, b in held.items() if b != old]
        assert not changed, "changed: " + ", ".join(changed)
        assert not noted or now == before, f"noted.txt's attributes are {now}"

    rows = [("write %full/plain.txt big", "write-error"),
            ("write %full/link.txt big", "write-error"),
            ("write %full/one.txt big", "write-error"),
            ("write %full/noted.txt big", "write-error"),
            ("write %full/ro/held.txt big", "write-error"),
            ("write/append %full/log.txt big", "write-error"),
            ("write/seek %full/log.txt big 100", "write-error"),
            ("write/append %full/log.txt #{0A}", "write-error")]
    case = table_case(rows, prefix=user or [], after=after)
    case.script = 'big: head insert/dup copy "" "x" 2000000\n' + case.script
    return case


CASES = {name[5:]: fn for name, fn in sorted(globals().items()) if name.startswith("case_")}


def run_case(program, name, fn, timeout):
    folder = tempfile.mkdtemp(prefix="vum-file-faults-")
    case = None
    try:
        folder = os.path.realpath(folder)
        case = fn(folder)
        if case is None:
            print(f"{name}: skipped in this pass")
            return True
        path = os.path.join(folder, "case.vum")
        with open(path, "w", encoding="utf-8") as f:
            f.write(HEADER + case.script + "\n")
        os.chmod(path, 0o644)
        program = runnable_by(case.prefix, program, folder)
        run = subprocess.run(case.prefix + [program, path], cwd=folder, input=case.stdin, capture_output=True,
                             timeout=timeout, pass_fds=case.pass_fds)
        actual = output_lines(run)
        err = run.stderr.decode("utf-8", "replace")
        problems = []
        if not matches(case.expected, actual):
            problems.append("expected" + shown(case.expected) + "\ngot" + shown(actual))
        if run.returncode != case.status:
            problems.append(f"exit status {run.returncode}, expected {case.status}")
        if case.stderr_starts is not None and not err.startswith(case.stderr_starts):
            problems.append(f"standard error does not start with {case.stderr_starts!r}")
        if case.after:
            try:
                case.after()
                case.after = None
            except AssertionError as e:
                problems.append(f"afterwards: {e}")
        if problems:
            print(f"{name}: " + "\n".join(problems))
            print_stderr(err[-2000:])
            return False
        return True
    except subprocess.TimeoutExpired:
        print(f"{name}: no end within {timeout} s")
        return False
    finally:
        if case is not None and case.after:
            try:
                case.after()
            except AssertionError:
                pass
        for root, dirs, _ in os.walk(folder):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        shutil.rmtree(folder, ignore_errors=True)


# ---- Descriptors and zombies: watched from outside while the program waits ----

MANY_CALLS = "\n".join([
    HEADER,
    'print "ready" input',
    'loop 1000 [call "true"]',
    'loop 100 [call/wait "true"]',
    'out: copy "" loop 100 [call/output "echo x" out]',
    'loop 100 [call/input "cat" "some input"]',
    "loop 50 [try [call/wait \"vum-surely-no-such-program\"]]",
    # Redirections that cannot be made, after others that were.
    'loop 50 [call/input/output "cat" "x" %no-such-folder/out.txt]',
    'loop 50 [call/input/output "cat" %no-such-file.txt out]',
    'print ["done" length? out] input',
])


def descriptors(pid):
    return sorted(os.listdir(f"/proc/{pid}/fd"))


def children(pid):
    """The states of the processes whose parent is pid."""
    states = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            states.append(fields[0])
    return states


def read_line_with(proc, timeout):
    """The next line of the program's output; fails when none comes in time."""
    got = []
    reader = threading.Thread(target=lambda: got.append(proc.stdout.readline()), daemon=True)
    reader.start()
    reader.join(timeout)
    if not got:
        raise TimeoutError
    return got[0].decode("utf-8", "replace").rstrip("\n")


def check_many_calls(program, timeout):
    folder = tempfile.mkdtemp(prefix="vum-file-faults-")
    proc = None
    try:
        path = os.path.join(folder, "case.vum")
        with open(path, "w") as f:
            f.write(MANY_CALLS)
        proc = subprocess.Popen([program, path], cwd=folder, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        if read_line_with(proc, timeout) != "ready":
            print("many_calls: no ready line")
            return False
        before = descriptors(proc.pid)
        proc.stdin.write(b"\n")
        proc.stdin.flush()
        line = ""
        while not line.startswith("done"):
            line = read_line_with(proc, timeout)
        if line != "done 200":
            print(f"many_calls: {line!r}, expected 'done 200'")
            return False
        # Children not waited for are reaped when they end, in the
        # background: give them a moment.
        deadline = time.monotonic() + scaled(10)
        while children(proc.pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        left, after = children(proc.pid), descriptors(proc.pid)
        proc.stdin.write(b"\n")
        proc.stdin.close()
        proc.wait(timeout)
        problems = []
        if left:
            problems.append(f"children left behind, states {left}")
        if after != before:
            problems.append(f"descriptors {before} before, {after} after")
        if proc.returncode != 0:
            problems.append(f"exit status {proc.returncode}: {proc.stderr.read().decode()[-2000:]}")
        if problems:
            print("many_calls: " + "; ".join(problems))
            return False
        return True
    except (TimeoutError, subprocess.TimeoutExpired):
        print(f"many_calls: no answer within {timeout} s")
        return False
    finally:
        if proc and proc.poll() is None:
            proc.kill()
            proc.wait()
        shutil.rmtree(folder, ignore_errors=True)


KILLED_WRITES = "\n".join([
    HEADER,
    "big: head insert/dup make binary! 0 #{4E} 30000000",
    'print "writing"',
    "forever [write %data.bin big]",
])


def open_in(pid, folder, name):
    """Whether the process has a file open in the folder other than `name`
    (a nameless one counts): a whole write is under way there."""
    try:
        links = [os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")]
    except OSError:
        return False
    return any(link.startswith(folder + "/") and link != os.path.join(folder, name) for link in links)


def check_killed_writes(program, timeout):
    """A kill -9 while a whole write is under way (seen from outside: the
    program holds a new file open beside the old), to a plain file, through
    a symbolic link, to a file with attributes: the file is the old one or
    the new one, whole, keeps its attributes, and nothing is left beside."""
    old = b"OLD\n" * 1000
    new_size = 30_000_000
    problems = []
    for kind in ("plain", "symbolic link", "attributes"):
        folder = os.path.realpath(tempfile.mkdtemp(prefix="vum-file-faults-"))
        try:
            with open(os.path.join(folder, "case.vum"), "w") as f:
                f.write(KILLED_WRITES.replace("%data.bin", "%link.bin" if kind == "symbolic link" else "%data.bin"))
            data = os.path.join(folder, "data.bin")
            names = ["case.vum", "data.bin"]
            if kind == "symbolic link":
                os.symlink("data.bin", os.path.join(folder, "link.bin"))
                names.append("link.bin")
            for attempt in range(3):
                with open(data, "wb") as f:
                    f.write(old)
                noted = kind == "attributes" and give_attributes(data)
                proc = subprocess.Popen([program, "case.vum"], cwd=folder, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                try:
                    if read_line_with(proc, timeout) != "writing":
                        problems.append(f"{kind}: no writing line")
                        break
                    deadline = time.monotonic() + timeout
                    while not open_in(proc.pid, folder, "case.vum") and time.monotonic() < deadline:
                        time.sleep(0.001)
                    time.sleep(0.005 * attempt)  # later in each attempt's write
                finally:
                    proc.kill()
                    proc.wait()
                with open(data, "rb") as f:
                    now = f.read()
                if now != old and not (len(now) == new_size and now.count(b"N") == new_size):
                    problems.append(f"{kind}, attempt {attempt}: data.bin has {len(now)} bytes")
                if noted and NOTE not in attributes(data):
                    problems.append(f"{kind}, attempt {attempt}: the attributes are gone")
                left = sorted(os.listdir(folder))
                if left != sorted(names):
                    problems.append(f"{kind}, attempt {attempt}: the folder holds {left}")
                for name in left:
                    if name not in names:
                        os.unlink(os.path.join(folder, name))
        except TimeoutError:
            problems.append(f"{kind}: no answer within {timeout} s")
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    if problems:
        print("killed_writes: " + "; ".join(problems))
        return False
    return True

ENDING_SIGNAL = "\n".join([
    HEADER,
    "call/wait {sh -c 'echo $$ > child.pid; exec sleep SECONDS'}",
    'print "after"',
])


def alive(pid):
    """True while the process exists and is no zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def check_ending_signals_stop_the_child(program, timeout):
    """SIGTERM or SIGHUP to the program while call/wait waits: the child is
    stopped (not left running, given to init), then the signal ends the
    program as it would have. A signal the program was started ignoring
    (nohup) stays ignored: the wait goes on to its end."""
    folder = tempfile.mkdtemp(prefix="vum-file-faults-")
    problems = []
    try:
        for name, signal_number, ignored in [("SIGTERM", signal.SIGTERM, False), ("SIGHUP", signal.SIGHUP, False),
                                             ("SIGHUP ignored", signal.SIGHUP, True)]:
            path = os.path.join(folder, "case.vum")
            with open(path, "w") as f:
                f.write(ENDING_SIGNAL.replace("SECONDS", "1" if ignored else "60"))
            marker = os.path.join(folder, "child.pid")
            if os.path.exists(marker):
                os.unlink(marker)

            def start():
                if ignored:
                    signal.signal(signal_number, signal.SIG_IGN)
            proc = subprocess.Popen([program, path], cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, preexec_fn=start)
            child = None
            try:
                deadline = time.monotonic() + timeout
                while time.monotonic() < deadline and child is None:
                    try:
                        with open(marker) as f:
                            child = int(f.read().strip())
                    except (OSError, ValueError):
                        time.sleep(0.02)
                if child is None:
                    problems.append(f"{name}: the child never started")
                    continue
                proc.send_signal(signal_number)
                out, _ = proc.communicate(timeout=timeout)
                wanted = 0 if ignored else -signal_number
                if proc.returncode != wanted:
                    problems.append(f"{name}: status {proc.returncode}, wanted {wanted}")
                if ignored and b"after" not in out:
                    problems.append(f"{name}: the script did not go on")
                deadline = time.monotonic() + scaled(5)
                while alive(child) and time.monotonic() < deadline:
                    time.sleep(0.02)
                if alive(child):
                    problems.append(f"{name}: the child {child} still runs")
                    os.kill(child, signal.SIGKILL)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
        if problems:
            print("ending_signals_stop_the_child: " + "; ".join(problems))
            return False
        return True
    except subprocess.TimeoutExpired:
        print(f"ending_signals_stop_the_child: no end within {timeout} s")
        return False
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    return cases_main(CASES, run_case, scaled(180), more=[("many_calls", lambda p: check_many_calls(p, scaled(120))),
                                                          ("killed_writes", lambda p: check_killed_writes(p, scaled(60))),
                                                          ("ending_signals_stop_the_child",
                                                           lambda p: check_ending_signals_stop_the_child(p, scaled(60)))])


if __name__ == "__main__":
    sys.exit(main())
