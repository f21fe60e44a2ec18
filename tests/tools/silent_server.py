"""A server on 127.0.0.1 that takes connections and never answers them:
what a peer that hangs looks like to the program (a url read, a display
that accepted the connection and went quiet)."""
import socket
import threading


class SilentServer:
    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.held = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.held.append(connection)

    def display(self):
        # Xlib reaches display N of a host on port 6000 + N.
        return f"127.0.0.1:{self.port - 6000}"

    def close(self):
        self.listener.close()
        for c in self.held:
            c.close()
