#!/usr/bin/env python3
"""Reading a large HTTP body against curl's command-line client, on
loopback from a server of this script's own.

The server holds the body in memory (a repeating pattern, 200 MB unless
told otherwise) and sends it with a Content-Length, to the close, or in
chunks of 64 KB, from one `sendall` per reply, so that it is never what
limits the speed; and a UTF-8 text of the same size in chunks ("text").
For each framing it times `curl -s -o /dev/null` (which throws the bytes
away), `curl -s -o FILE` (which keeps them, in a file under the temporary
directory) and `read/binary` of the URL by the program, or a plain `read`
of the text (a script that prints the length it got), best of three, and
reads each
child's peak resident size and its processor time (user and system: on a
loaded machine the steadier figure). Prints MB/s, our wall and processor
time as ratios of curl's to /dev/null, our wall time as a ratio of curl's
to a file, and our peak memory as a ratio of the body's size. With
--before, an older build of the program runs in the same pass, a row of its
own under each framing. The server runs as a process of its own (this
script with --serve), so that the children forked to run the clients do
not count its memory as theirs.

    python3 bench/http-bench.py [--program build/vum] [--before OLD/vum] [--megabytes N]
"""
import argparse
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time


def chunks_of(body, chunk=1 << 16):
    return b"".join(b"%x\r\n" % len(body[at:at + chunk]) + body[at:at + chunk] + b"\r\n"
                    for at in range(0, len(body), chunk)) + b"0\r\n\r\n"


def make_server(body, text, port=0):
    replies = {
        "/length": b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body,
        "/close": b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body,
        "/chunked": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + chunks_of(body),
        "/text": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + chunks_of(text),
    }
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)

    def serve(connection):
        with connection:
            request = b""
            while b"\r\n\r\n" not in request:
                part = connection.recv(4096)
                if not part:
                    return
                request += part
            path = request.split(b" ", 2)[1].decode()
            try:
                connection.sendall(memoryview(replies.get(path, b"HTTP/1.1 404 Not Found\r\n\r\n")))
            except OSError:
                pass

    def accept():
        while True:
            connection, _ = listener.accept()
            threading.Thread(target=serve, args=(connection,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


TEXT_LINE = ("caf\u00e9 " + "x" * 56 + "\n").encode()


def text_body(size):
    """UTF-8 of the given size: lines of ASCII with a two-byte character
    in each, so that the text stays one byte a character."""
    return TEXT_LINE * (size // len(TEXT_LINE)) + b"x" * (size % len(TEXT_LINE))


def text_chars(size):
    """The characters of text_body(size), counted without making it: the
    client's peak memory counts what its parent held when it was forked."""
    return size - size // len(TEXT_LINE)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_server(megabytes):
    """The server's process and its port, once it listens."""
    port = free_port()
    server = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--serve", str(port),
                               "--megabytes", str(megabytes)], stdout=subprocess.PIPE)
    server.stdout.readline()  # "ready"
    return server, port


def timed(command, env=None):
    """Seconds the command took, its processor seconds, its peak resident
    size in bytes and its output."""
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.PIPE, env=env)
    out = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    if status != 0:
        raise SystemExit(f"{command[0]} failed: {status}")
    return seconds, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024, out


def best(command, runs, env=None):
    results = [timed(command, env) for _ in range(runs)]
    return (min(r[0] for r in results), min(r[1] for r in results), max(r[2] for r in results),
            results[-1][3])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", default=os.path.join(here, "..", "build", "vum"))
    ap.add_argument("--before", help="an older build to measure in the same run")
    ap.add_argument("--megabytes", type=int, default=200)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--serve", type=int, help=argparse.SUPPRESS)
    args = ap.parse_args()

    size = args.megabytes << 20
    if args.serve:
        make_server(bytes(range(256)) * (size // 256), text_body(size), args.serve)
        print("ready", flush=True)
        time.sleep(1 << 20)
    server, port = start_server(args.megabytes)
    mb = size / 1e6
    programs = [("ours", args.program)] + ([("before", args.before)] if args.before else [])
    print(f"{args.megabytes} MB body on loopback, best of {args.runs}")
    print(f"{'framing':10} {'program':8} {'curl MB/s':>10} {'file MB/s':>10} {'ours MB/s':>10} "
          f"{'time/curl':>10} {'time/file':>10} {'cpu/curl':>10} {'peak/body':>10}")
    with tempfile.TemporaryDirectory(prefix="vum-http-bench-") as home:
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, XDG_CACHE_HOME=home)
        script = os.path.join(home, "read.vum")
        kept = os.path.join(home, "body")
        for framing in ("length", "close", "chunked", "text"):
            url = f"http://127.0.0.1:{port}/{framing}"
            read = "read" if framing == "text" else "read/binary"
            with open(script, "w") as f:
                f.write(f"Vum []\nprint length? {read} {url}\n")
            curl_seconds, curl_cpu, _, _ = best(["curl", "-s", "-o", "/dev/null", url], args.runs)
            file_seconds, _, _, _ = best(["curl", "-s", "-o", kept, url], args.runs)
            os.remove(kept)
            for name, program in programs:
                ours_seconds, ours_cpu, ours_peak, out = best([program, script], args.runs, env)
                if int(out.strip()) != (text_chars(size) if framing == "text" else size):
                    raise SystemExit(f"{framing}: {name} got {out.strip().decode()} bytes, not {size}")
                print(f"{framing:10} {name:8} {mb / curl_seconds:10.0f} {mb / file_seconds:10.0f} "
                      f"{mb / ours_seconds:10.0f} {ours_seconds / curl_seconds:10.2f} "
                      f"{ours_seconds / file_seconds:10.2f} {ours_cpu / curl_cpu:10.2f} {ours_peak / size:10.2f}")
    server.kill()
    server.wait()


if __name__ == "__main__":
    main()
