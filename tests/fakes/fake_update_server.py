#!/usr/bin/env python3
"""A stand-in for the update server on loopback.

Every GET is answered from a table of routes by path (the query is ignored); a path that
is not in the table answers 404. A route is {"status": n, "body": text} or
{"status": n, "body_b64": base64} with optional "headers": {name: value}, or one of the
answers that a hostile or broken server gives:
    {"file": path}                        the file's bytes, read as they are sent
    {"stream": {"chunk_b64": base64,      that chunk "count" times (null: without end),
                "count": n,               "pause_ms" between chunks; with
                "pause_ms": ms,           "content_length" that length is announced, else
                "content_length": n,      the body ends with the connection. "then":
                "then": "hang"}}          "hang" keeps the connection open without a byte
                                          more until the client goes
    {"hang": true}                        no answer at all, until the client goes
A route with "held": true answers only once the test has called `release()` (of a server
started from Python): the request is in the log at once, its answer waits.

The table comes from a JSON file named by --routes, read again for every request (so a
test rewrites the file between cases), or from POST /__fake/routes with the table as its
body. GET /__fake/log answers the paths requested so far; with --log FILE each path is
also written to FILE as a line of its own. With --connections FILE a line is written to
FILE for each connection a client opens.

Run it as a program:
    fake_update_server.py [--port N] [--routes FILE] [--log FILE] [--connections FILE]
                                                                      (port 0 or none: a free one)
It prints "ready <port>" once it listens and runs until it is killed. From Python:
FakeUpdateServer(port).start() ... .stop(); a context manager too.
"""

import argparse
import base64
import json
import select
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler

from loopback_server import LoopbackServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "fake-update-server"
    sys_version = ""

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        fake = self.server.fake
        if fake.connections_file:
            with fake.lock:
                with open(fake.connections_file, "a") as f:
                    f.write("%s:%d\n" % self.client_address)

    def answer(self, status, body=b"", headers=None):
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        if status not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status not in (204, 304):
            self.wfile.write(body)

    def do_GET(self):
        fake = self.server.fake
        path = self.path.split("?", 1)[0]
        if path == "/__fake/log":
            with fake.lock:
                log = list(fake.log)
            return self.answer(200, json.dumps(log).encode(), {"Content-Type": "application/json"})
        with fake.lock:
            fake.log.append(path)
            if fake.log_file:
                with open(fake.log_file, "a") as f:
                    f.write(path + "\n")
        route = fake.routes().get(path)
        if route is None:
            return self.answer(404, b"not found")
        if route.get("held"):
            fake.released.wait(300)
        try:
            if route.get("hang"):
                return self.hang()
            if "file" in route:
                return self.send_file(route)
            if "stream" in route:
                return self.stream(route)
        except (BrokenPipeError, ConnectionResetError):
            # The client gave up, as it should with such an answer.
            self.close_connection = True
            return
        body = base64.b64decode(route["body_b64"]) if "body_b64" in route else route.get("body", "").encode()
        self.answer(route.get("status", 200), body, route.get("headers"))

    def hang(self):
        """Waits without a word until the client closes the connection."""
        self.close_connection = True
        self.wfile.flush()
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline:
            readable, _, _ = select.select([self.connection], [], [], 1)
            if readable and not self.connection.recv(4096):
                return

    def send_file(self, route):
        with open(route["file"], "rb") as f:
            f.seek(0, 2)
            length = f.tell()
            f.seek(0)
            self.send_response(route.get("status", 200))
            self.send_header("Content-Length", str(length))
            self.end_headers()
            while True:
                piece = f.read(1 << 20)
                if not piece:
                    return
                self.wfile.write(piece)

    def stream(self, route):
        spec = route["stream"]
        chunk = base64.b64decode(spec["chunk_b64"])
        count = spec.get("count")
        pause = spec.get("pause_ms", 0) / 1000
        self.send_response(route.get("status", 200))
        if "content_length" in spec:
            self.send_header("Content-Length", str(spec["content_length"]))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.flush()
        sent = 0
        while count is None or sent < count:
            self.wfile.write(chunk)
            self.wfile.flush()
            sent += 1
            if pause:
                time.sleep(pause)
        if spec.get("then") == "hang":
            self.hang()
        self.close_connection = True

    def do_POST(self):
        fake = self.server.fake
        length = int(self.headers.get("Content-Length", "0"))
        data = self.rfile.read(length)
        if self.path == "/__fake/routes":
            with fake.lock:
                fake.table = json.loads(data)
            return self.answer(204)
        self.answer(404)


class FakeUpdateServer(LoopbackServer):
    def __init__(self, port=0, routes_file=None, log_file=None, connections_file=None):
        super().__init__(Handler, port)
        self.lock = threading.Lock()
        self.log_file = log_file
        self.connections_file = connections_file
        self.log = []
        self.table = {}
        self.routes_file = routes_file
        self.released = threading.Event()
        self.server.fake = self

    def routes(self):
        if self.routes_file:
            with open(self.routes_file) as f:
                return json.load(f)
        with self.lock:
            return dict(self.table)

    def set_routes(self, table):
        """Routes by path; a value of bytes is a 200 answer with that body."""
        routes = {}
        for path, route in table.items():
            if isinstance(route, bytes):
                route = {"status": 200, "body_b64": base64.b64encode(route).decode()}
            routes[path] = route
        with self.lock:
            self.table = routes

    def release(self):
        """Lets the held answers go, and those of later requests."""
        self.released.set()

    def stop(self):
        self.release()
        super().stop()

    def requested(self):
        with self.lock:
            return list(self.log)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--routes")
    parser.add_argument("--log")
    parser.add_argument("--connections")
    args = parser.parse_args()
    fake = FakeUpdateServer(args.port, args.routes, args.log, args.connections)
    print("ready %d" % fake.port, flush=True)
    fake.serve()
    sys.exit(0)


if __name__ == "__main__":
    main()
