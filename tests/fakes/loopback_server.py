"""The HTTP server under each fake service: threaded, on a loopback port of its own (0 picks a
free one), optionally behind TLS, served from a thread of this process (`start`, or `with`) or
from the calling thread (`serve`, for a fake run as a program)."""

import ssl
import threading
from http.server import ThreadingHTTPServer


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128


class LoopbackServer:
    # How often a serving loop looks for a stop: short, so that stopping is quick.
    POLL_SECONDS = 0.05

    def __init__(self, handler, port=0, tls=None):
        """`tls`: (certificate file, key file) to serve HTTPS instead of HTTP."""
        self.server = _Server(("127.0.0.1", port), handler)
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = None
        self._closed = False

    def start(self):
        self.thread = threading.Thread(target=self.server.serve_forever, args=(self.POLL_SECONDS,), daemon=True)
        self.thread.start()
        return self

    def serve(self):
        try:
            self.server.serve_forever(self.POLL_SECONDS)
        except KeyboardInterrupt:
            pass

    def stop(self):
        if self._closed:
            return
        self._closed = True
        if self.thread:
            self.server.shutdown()
        self.server.server_close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
