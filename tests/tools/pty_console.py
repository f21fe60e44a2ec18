"""The terminal console under a pseudo-terminal of its own, for tests that
need its bytes or its terminal's modes as they are (tmux interprets the
first and hides the second).

    import pty_console   # with this folder on sys.path
    console = pty_console.Console(program, config)
    console.write("print 1\\r"); console.wait_for("1\\r\\n>> ")
    with pty_console.started(program, failures) as console: ...  # a home of its own

The program leads a session of its own with the terminal as its
controlling one, so Ctrl-C typed into the terminal is its SIGINT.
"""
import contextlib
import os
import pty
import select
import signal
import tempfile
import termios
import time

from pass_timeout import scaled


class Console:
    def __init__(self, program, config, size=(25, 80), args=()):
        env = dict(os.environ, XDG_CONFIG_HOME=config, HOME=config, TERM="xterm")
        # A display would make the program the console's window.
        env.pop("DISPLAY", None)
        self.master, slave = pty.openpty()
        import fcntl
        import struct
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", size[0], size[1], 0, 0))
        self.slave = slave
        # The modes a shell leaves a terminal in, to compare with after.
        self.modes_before = termios.tcgetattr(slave)
        self.pid = os.fork()
        if self.pid == 0:
            os.close(self.master)
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
            for fd in (0, 1, 2):
                os.dup2(slave, fd)
            os.execve(program, [program, *args], env)
        self.seen = b""
        self.status = None

    def modes(self):
        return termios.tcgetattr(self.slave)

    def write(self, text):
        """Writes all of it, reading the program's output meanwhile: a
        paste longer than the terminal's buffers would otherwise wait on a
        program that waits for its echo to be read."""
        data = text.encode() if isinstance(text, str) else text
        while data:
            readable, writable, _ = select.select([self.master], [self.master], [])
            if readable:
                self.read_some(0)
            if writable:
                data = data[self._write_some(data):]

    def _write_some(self, data):
        import fcntl
        flags = fcntl.fcntl(self.master, fcntl.F_GETFL)
        fcntl.fcntl(self.master, fcntl.F_SETFL, flags | os.O_NONBLOCK)
        try:
            return os.write(self.master, data[:4096])
        except BlockingIOError:
            return 0
        finally:
            fcntl.fcntl(self.master, fcntl.F_SETFL, flags)

    def read_some(self, wait):
        ready, _, _ = select.select([self.master], [], [], wait)
        if not ready:
            return 0
        try:
            data = os.read(self.master, 1 << 16)
        except OSError:
            data = b""
        self.seen += data
        return len(data)

    def text(self, since=0):
        return self.seen[since:].decode("utf-8", "replace")

    def wait_for(self, text, since=0, timeout=30.0):
        """True once the text shows in the output after byte `since`."""
        end = time.time() + scaled(timeout)
        while text not in self.text(since):
            if time.time() > end:
                return False
            self.read_some(0.05)
        return True

    def wait_until(self, test, timeout=30.0):
        end = time.time() + scaled(timeout)
        while not test():
            if time.time() > end:
                return False
            self.read_some(0.02)
        return True

    def editing(self):
        """True while the line editor holds the terminal."""
        return not self.modes()[3] & termios.ICANON

    def at_prompt(self, since=0, timeout=5.0):
        """True once the line editor holds the terminal and the output after
        byte `since` ends at a prompt."""
        return self.wait_until(lambda: self.editing() and self.text(since).rstrip().endswith(">>"), timeout)

    def type_at_prompt(self, line, shown, since, timeout=30.0):
        """Types a line once the console is back at its prompt, so that a
        Ctrl-C still on its way cannot take it: true once `shown` shows in
        the output after byte `since`."""
        self.at_prompt(since)
        self.write(line + "\r")
        return self.wait_for(shown, since, timeout)

    def ended(self):
        """The wait status once the program ended, else None."""
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = status
        return self.status

    def close(self):
        if self.ended() is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            os.waitpid(self.pid, 0)
        os.close(self.master)
        os.close(self.slave)


@contextlib.contextmanager
def started(program, failures):
    """A console with a home of its own, past its first prompt (a failure
    noted when none shows), closed on leaving."""
    with tempfile.TemporaryDirectory() as config:
        console = Console(program, config)
        try:
            if not console.wait_for(">> "):
                failures.append("no first prompt:\n" + console.text()[-500:])
            yield console
        finally:
            console.close()
