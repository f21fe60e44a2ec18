#!/usr/bin/env python3
"""Runs the HTTP transcripts against servers of this test's own.

Starts an HTTP server and two HTTPS servers on 127.0.0.1 (ports chosen by
the system), each of the latter with a self-signed certificate made now by
openssl, finds a port on which nothing listens, and runs each
tests/http/*.transcript with @PORT@, @TLS-PORT@, @UNTRUSTED-PORT@,
@CLOSED-PORT@ and @TMP@ replaced. The program is told to trust the first
certificate through SSL_CERT_FILE, not the second, and its cache folder is
a temporary one. No request leaves 127.0.0.1.

Routes (any method):
  /x          "hello" and a line end, text/plain
  /missing    404 with a short body
  /echo       200; the request's body sent back, its method in X-Method and
              the names of the headers it came with in X-Received
  /redirect   302 to /x, with a header that must not reach the result
  /repeat     the header Set-Cookie twice
  /bytes/HEX  the bytes HEX spells as the body
  /header/HEX the header X-Name holding the bytes HEX spells, UTF-8 or not
  /big        50 MB of a repeating pattern
  /cut        claims 1000 bytes, sends 10 and closes
  /counted    "counted" and a line end; every request to it is counted
  /count      the count so far
  /script     a small script, /data the text of a block
  /pieces/N/HEX  the same bytes, chunked N bytes a chunk
  /p.png      a 2x1 PNG image (a red and a blue pixel), image/png
  /one.json   the JSON array [1], application/json
  /one.csv    one CSV record, text/csv
  /target...  the request's target (path and query) exactly as it came
  /raw/HEX    the whole reply (status line, headers, body) the hexadecimal
              spells, as it stands; the connection closes after it
  /huge-header a reply with one header line of 10 MB
  /gzip-bomb  64 MB of zeros gzipped, sent with Transfer-Encoding: gzip, chunked
  /coding/C   "ok" sent with Transfer-Encoding: C (percent escapes decoded);
              chunked framing when C ends with chunked, else to the close
  /length/L   Content-Length: L (percent escapes decoded), then "hello" and
              the close
  /length-blank  Content-Length with a blank before its colon
  /folded-first  a first header line that starts with a blank
  /many-headers  200,000 small headers
  /big-trailer   a chunked body whose trailer is one header of 200 KB
  /chunked-length chunked, with a Content-Length of 4 GiB beside it
  /empty      closes the connection before any reply
  /go/N/HOST/PATH  a redirect with status N to http://HOST:port/PATH
  /location/URL  a 302 to URL (percent escapes decoded)
  /loop       a 302 to itself
  /trickle    "hello", one byte a second
  any other   400, naming the path as it came
"""
import argparse
import glob
import gzip
import http.server
import os
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
BIG = 50 * 1024 * 1024
PATTERN = bytes(range(256))


def png_file(width, height, rgb):
    """A PNG file of 8-bit RGB pixels, rows of `rgb` bytes."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\0" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


PNG = png_file(2, 1, bytes([255, 0, 0, 0, 0, 255]))
# 64 MB of zeros in 64 KB of gzip.
GZIP_BOMB = gzip.compress(bytes(64 << 20), 9)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    counter = 0
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=(), content_type="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def raw(self, data):
        """Sends the bytes as the whole reply and closes the connection."""
        self.wfile.write(data)
        self.wfile.flush()
        self.close_connection = True

    def raw_chunked(self, headers, body, size=1 << 16):
        self.wfile.write(b"HTTP/1.1 200 OK\r\n" + headers + b"\r\n")
        for at in range(0, len(body), size):
            part = body[at:at + size]
            self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
        self.raw(b"0\r\n\r\n")

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = self.path
        if path == "/x":
            self.reply(200, b"hello\n")
        elif path == "/missing":
            self.reply(404, b"not here\n")
        elif path == "/echo":
            received = ",".join(self.headers.keys())
            self.reply(200, body, [("X-Method", self.command), ("X-Received", received)],
                       "application/octet-stream")
        elif path == "/redirect":
            self.reply(302, b"", [("Location", "/x"), ("X-Hop", "1")])
        elif path == "/repeat":
            self.reply(200, b"ok", [("Set-Cookie", "a=1"), ("Set-Cookie", "b=2")])
        elif path == "/big":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(BIG))
            self.end_headers()
            chunk = PATTERN * 4096
            for _ in range(BIG // len(chunk)):
                self.wfile.write(chunk)
        elif path == "/cut":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
        elif path == "/counted":
            with Handler.lock:
                Handler.counter += 1
            self.reply(200, b"counted\n")
        elif path == "/count":
            self.reply(200, str(Handler.counter).encode())
        elif path == "/script":
            self.reply(200, b"Vum [Title: \"remote\"]\nremote-value: 6 * 7\n")
        elif path == "/data":
            self.reply(200, b"[1 two \"three\"]")
        elif path.startswith("/header/"):
            # The header X-Name holds the bytes the path spells in
            # hexadecimal, whatever they are (sent as Latin-1 is each byte).
            value = bytes.fromhex(path[len("/header/"):]).decode("latin-1")
            self.reply(200, b"body", [("X-Name", value)])
        elif path.startswith("/raw/"):
            # The whole reply, status line and headers too, is the bytes
            # the path spells in hexadecimal; the connection closes after.
            self.wfile.write(bytes.fromhex(path[len("/raw/"):]))
            self.wfile.flush()
            self.close_connection = True
        elif path.startswith("/huge-header"):
            # One header line of 10 MB.
            self.wfile.write(b"HTTP/1.1 200 OK\r\nX-Huge: " + b"h" * (10 << 20) + b"\r\nContent-Length: 2\r\n\r\nok")
            self.wfile.flush()
            self.close_connection = True
        elif path == "/gzip-bomb":
            self.raw_chunked(b"Transfer-Encoding: gzip, chunked\r\n", GZIP_BOMB)
        elif path.startswith("/coding/"):
            coding = urllib.parse.unquote(path[len("/coding/"):]).encode("latin-1")
            head = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: " + coding + b"\r\n"
            if coding.lower().endswith(b"chunked"):
                self.raw_chunked(b"Transfer-Encoding: " + coding + b"\r\n", b"ok")
            else:
                self.raw(head + b"Connection: close\r\n\r\nok")
        elif path.startswith("/length/"):
            length = urllib.parse.unquote(path[len("/length/"):]).encode("latin-1")
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: " + length + b"\r\n\r\nhello")
        elif path == "/length-blank":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Length : 3\r\n\r\nhello")
        elif path == "/folded-first":
            self.raw(b"HTTP/1.1 200 OK\r\n  folded\r\nContent-Length: 2\r\n\r\nok")
        elif path == "/many-headers":
            self.raw(b"HTTP/1.1 200 OK\r\n" + b"X-A: b\r\n" * 200000 + b"Content-Length: 2\r\n\r\nok")
        elif path == "/big-trailer":
            self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n"
                     + b"X-Trailer: " + b"t" * 200000 + b"\r\n\r\n")
        elif path == "/chunked-length":
            self.raw_chunked(b"Content-Length: 4294967296\r\nTransfer-Encoding: chunked\r\n", b"whole")
        elif path == "/empty":
            self.close_connection = True
        elif path.startswith("/go/"):
            status, host, rest = path[len("/go/"):].split("/", 2)
            location = "http://%s:%d/%s" % (host, self.server.server_address[1], rest)
            self.reply(int(status), b"moved", [("Location", location)])
        elif path.startswith("/location/"):
            self.reply(302, b"", [("Location", urllib.parse.unquote(path[len("/location/"):]))])
        elif path == "/loop":
            self.reply(302, b"", [("Location", "/loop")])
        elif path == "/trickle":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n")
            self.close_connection = True
            try:
                for byte in b"hello":
                    self.wfile.write(bytes([byte]))
                    self.wfile.flush()
                    time.sleep(1)
            except OSError:
                pass  # the client gave up
        elif path.startswith("/bytes/"):
            # The body is the bytes the path spells in hexadecimal.
            self.reply(200, bytes.fromhex(path[len("/bytes/"):]))
        elif path.startswith("/pieces/"):
            # /pieces/N/HEX: the bytes HEX spells, chunked N bytes a chunk,
            # so that they reach the reader N bytes at a time.
            size, spelled = path[len("/pieces/"):].split("/", 1)
            self.raw_chunked(b"Transfer-Encoding: chunked\r\n", bytes.fromhex(spelled), int(size))
        elif path == "/p.png":
            self.reply(200, PNG, content_type="image/png")
        elif path == "/one.json":
            self.reply(200, b"[1]", content_type="application/json")
        elif path == "/one.csv":
            self.reply(200, b"x,y z\n", content_type="text/csv")
        elif path.startswith("/target"):
            self.reply(200, path.encode())
        else:
            self.reply(400, b"unknown route: " + path.encode() + b"\n")


for method in ("GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "FROB"):
    setattr(Handler, "do_" + method, Handler.handle_any)


def serve(server):
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return server


def closed_port():
    # Bound and let go: nothing listens there, so a connection is refused.
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_certificate(folder, name="cert"):
    key = os.path.join(folder, name + "-key.pem")
    cert = os.path.join(folder, name + ".pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return key, cert


def secure_server(cert, key):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    return serve(server)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("transcripts", nargs="*")
    args = parser.parse_args()
    transcripts = args.transcripts or sorted(glob.glob(os.path.join(HERE, "..", "http", "*.transcript")))

    with tempfile.TemporaryDirectory(prefix="vum-http-") as tmp:
        key, cert = make_certificate(tmp)
        plain = serve(http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler))
        secure = secure_server(cert, key)
        untrusted = secure_server(*reversed(make_certificate(tmp, "untrusted")))
        replacements = {
            "@PORT@": str(plain.server_address[1]),
            "@TLS-PORT@": str(secure.server_address[1]),
            "@UNTRUSTED-PORT@": str(untrusted.server_address[1]),
            "@CLOSED-PORT@": str(closed_port()),
            "@TMP@": tmp,
        }
        env = dict(os.environ, SSL_CERT_FILE=cert, XDG_CACHE_HOME=os.path.join(tmp, "cache"))
        failed = 0
        for template in transcripts:
            with open(template, encoding="utf-8") as f:
                text = f.read()
            for k, v in replacements.items():
                text = text.replace(k, v)
            session = os.path.join(tmp, os.path.basename(template))
            with open(session, "w", encoding="utf-8") as f:
                f.write(text)
            result = subprocess.run([sys.executable, os.path.join(HERE, "run-transcript.py"),
                                     "--program", args.program, session], env=env)
            if result.returncode != 0:
                print(f"FAILED: {os.path.basename(template)}")
                failed += 1
        plain.shutdown()
        secure.shutdown()
        untrusted.shutdown()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
