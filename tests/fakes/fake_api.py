#!/usr/bin/env python3
"""A stand-in for the service's HTTP API on loopback.

Routes (every one answers any method):
    /api/echo...            200 with a JSON account of the request: method, path, query,
                            headers as [[name, value], ...] in the order received, the
                            body (base64) and whether there was one
    /api/status/<code>      that status; ?body=<text> its body
    /api/redirect/<n>       a chain: n redirects (?status=302, any of 301 302 303 307 308),
                            then ?to=<path> (default /api/echo)
    /api/redirect-to        ?status= with ?location=<text> (no Location header without it)
    /api/cookies            200 (or ?status=), a Set-Cookie header for each ?c=<value>,
                            the request's Cookie header as the body
    /api/protected          200 when the request's cookie "session" holds a token that the
                            refresh endpoint handed out, else 401
    /api/auth/refresh/      the session refresh; counted. By the configured mode: "ok"
                            (200 with a new session token in Set-Cookie), "refuse" (401),
                            "forbid" (403), "fail" (500), "no-content" (204), "hollow"
                            (200 without a cookie); after the configured delay, and with
                            "refresh_held" once the test lets refreshes go on
    /auth/desktop-handoff/redeem/
                            the sign-in handoff's redeem: by the configured answer, 200
                            with {"user_id":"u-redeemed","email":"e@korvo.example"} and a
                            session cookie, or {"status": n, "body": text}
    /api/stream             a chunked body: each ?p=<hex> one chunk, ?delay=<ms> between
    /api/slow               ?delay=<ms>, then as /api/echo
    /api/stall              never answers (until the server stops)
    /api/reset              resets the connection without an answer
    /api/bytes              ?n= bytes of body
    /api/sink               reads the body, answers its length
Every route takes ?h=<name>:<value> (a header of the answer, repeatable) and ?hx=<hex of
"name: value"> (a header line with any bytes).

Control (outside the API paths, so that the transport can never reach it):
    GET  /__fake/log        the requests so far (as /api/echo describes them)
    GET  /__fake/stats      {"refreshes": n}
    POST /__fake/config     JSON: {"refresh": mode, "refresh_delay_ms": ms,
                                   "refresh_held": true or false,
                                   "redeem": {"status": n, "body": text},
                                   "marks": {path: file}}: for "marks", the fake creates
                            the file once a request of that path has arrived (before any
                            delay), for a test that must act while the request is under way;
                            with "refresh_held" every refresh waits (after its delay) until
                            POST /__fake/release-refreshes
    POST /__fake/release-refreshes
                            lets the held refreshes go on, and those that come later
    POST /__fake/reset      forgets the log, the tokens and the counts

Run it as a program:
    fake_api.py [--port N]      (0 or none: a free port)
It prints "ready <port>" once it listens and runs until it is killed. A port that is taken
ends it with an error. From Python: FakeApi(port).start() ... .stop(); a context manager too.
"""

import argparse
import base64
import json
import socket
import struct
import sys
import threading
import time
import urllib.parse
import urllib.request
from http.server import BaseHTTPRequestHandler

from loopback_server import LoopbackServer

REDIRECT_STATUSES = (301, 302, 303, 307, 308)


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.reset()

    def reset(self):
        with self.lock:
            self.log = []
            self.refreshes = 0
            self.tokens = set()
            self.refresh_mode = "ok"
            self.refresh_delay = 0.0
            self.refresh_held = False
            self.refresh_release = threading.Event()
            self.redeem = {}
            self.marks = {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "fake-api"
    sys_version = ""

    def log_message(self, *args):
        pass

    # Every method goes through one dispatcher.
    def handle_one_request(self):
        try:
            self.raw_requestline = self.rfile.readline(65537)
            if not self.raw_requestline:
                self.close_connection = True
                return
            if not self.parse_request():
                return
            self.dispatch()
        except (ConnectionError, TimeoutError):
            self.close_connection = True

    @property
    def state(self):
        return self.server.state

    def read_body(self):
        length = self.headers.get("Content-Length")
        if length is not None:
            return self.rfile.read(int(length))
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().strip().split(b";")[0], 16)
                if size == 0:
                    self.rfile.readline()
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        return None

    def describe(self, body):
        url = urllib.parse.urlsplit(self.path)
        return {
            "method": self.command,
            "path": url.path,
            "query": url.query,
            "headers": [[k, v] for k, v in self.headers.items()],
            "hasBody": body is not None,
            "body": base64.b64encode(body or b"").decode(),
        }

    def send(self, status, body=b"", headers=(), reason=None):
        self.send_response_only(status, reason)
        for name, value in headers:
            self.send_header(name, value)
        for line in self.extra_lines:
            self._headers_buffer.append(line + b"\r\n")
        if status == 204:
            self.end_headers()
            return
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD" and status != 304:
            self.wfile.write(body)

    def dispatch(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        path = url.path
        body = self.read_body()
        self.extra_lines = []
        headers = []
        for h in query.get("h", []):
            name, _, value = h.partition(":")
            headers.append((name, value))
        for hx in query.get("hx", []):
            self.extra_lines.append(bytes.fromhex(hx))

        if path.startswith("/__fake/"):
            return self.control(path, body)

        described = self.describe(body)
        with self.state.lock:
            self.state.log.append(described)
            mark = self.state.marks.get(path)
        if mark:
            open(mark, "a").close()

        def one(name, default=None):
            values = query.get(name)
            return values[0] if values else default

        if path.startswith("/api/echo") or path.startswith("/auth/echo"):
            return self.send(200, json.dumps(described).encode(), headers + [("Content-Type", "application/json")])
        if path.startswith("/api/status/"):
            code = int(path.rsplit("/", 1)[1])
            reason = "" if code == 299 else None
            return self.send(code, one("body", "").encode(), headers, reason=reason)
        if path.startswith("/api/redirect/"):
            n = int(path.rsplit("/", 1)[1])
            status = int(one("status", "302"))
            to = one("to", "/api/echo")
            if n <= 1:
                location = to
            else:
                location = "/api/redirect/%d?%s" % (n - 1, urllib.parse.urlencode({"status": status, "to": to}))
            return self.send(status, b"", headers + [("Location", location)])
        if path == "/api/redirect-to":
            status = int(one("status", "302"))
            for c in query.get("c", []):
                headers.append(("Set-Cookie", c))
            location = one("location")
            if location is not None:
                headers.append(("Location", location))
            return self.send(status, b"", headers)
        if path == "/api/cookies":
            for c in query.get("c", []):
                headers.append(("Set-Cookie", c))
            return self.send(int(one("status", "200")), (self.headers.get("Cookie") or "").encode(), headers)
        if path == "/api/protected":
            if self.session_token() in self.state.tokens:
                return self.send(200, b'{"ok":true}', headers + [("Content-Type", "application/json")])
            return self.send(401, b'{"detail":"not signed in"}', headers + [("Content-Type", "application/json")])
        if path == "/api/auth/refresh/":
            return self.refresh(headers)
        if path == "/auth/desktop-handoff/redeem/":
            return self.redeem(headers)
        if path == "/api/stream":
            return self.stream(query, headers)
        if path == "/api/slow":
            time.sleep(int(one("delay", "0")) / 1000)
            return self.send(200, json.dumps(described).encode(), headers)
        if path == "/api/stall":
            self.state.stopping.wait()
            self.close_connection = True
            return
        if path == "/api/reset":
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close_connection = True
            self.connection.close()
            return
        if path == "/api/bytes":
            n = int(one("n", "0"))
            return self.send(200, b"x" * n, headers + [("Content-Type", "application/octet-stream")])
        if path == "/api/sink":
            return self.send(200, str(len(body or b"")).encode(), headers)
        return self.send(404, b"no such route", headers)

    def session_token(self):
        for part in (self.headers.get("Cookie") or "").split(";"):
            name, _, value = part.strip().partition("=")
            if name == "session":
                return value
        return None

    def refresh(self, headers):
        with self.state.lock:
            self.state.refreshes += 1
            number = self.state.refreshes
            mode = self.state.refresh_mode
            delay = self.state.refresh_delay
            held = self.state.refresh_held
            release = self.state.refresh_release
        time.sleep(delay)
        if held:
            while not release.wait(0.1) and not self.state.stopping.is_set():
                pass
        if mode == "ok":
            token = "fresh-%d" % number
            with self.state.lock:
                self.state.tokens.add(token)
            return self.send(200, b"{}", headers + [("Set-Cookie", "session=%s; Path=/; HttpOnly" % token)])
        if mode == "no-content":
            return self.send(204, b"", headers)
        if mode == "hollow":
            return self.send(200, b"{}", headers)
        status = {"refuse": 401, "forbid": 403, "fail": 500}[mode]
        return self.send(status, b"{}", headers)

    def stream(self, query, headers):
        pieces = [bytes.fromhex(p) for p in query.get("p", [])]
        delay = int(query.get("delay", ["0"])[0]) / 1000
        self.send_response_only(200)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.end_headers()
        self.wfile.flush()
        for piece in pieces:
            if piece:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
            time.sleep(delay)
        self.wfile.write(b"0\r\n\r\n")

    def redeem(self, headers):
        with self.state.lock:
            answer = dict(self.state.redeem)
        if "status" in answer or "body" in answer:
            return self.send(answer.get("status", 200), answer.get("body", "").encode(), headers)
        token = "handoff-%d" % time.monotonic_ns()
        with self.state.lock:
            self.state.tokens.add(token)
        body = json.dumps({"user_id": "u-redeemed", "email": "e@korvo.example"}).encode()
        return self.send(200, body, headers + [("Content-Type", "application/json"),
                                               ("Set-Cookie", "session=%s; Path=/; HttpOnly" % token)])

    def control(self, path, body):
        if path == "/__fake/log":
            with self.state.lock:
                text = json.dumps(self.state.log)
            return self.send(200, text.encode(), [("Content-Type", "application/json")])
        if path == "/__fake/stats":
            with self.state.lock:
                text = json.dumps({"refreshes": self.state.refreshes})
            return self.send(200, text.encode(), [("Content-Type", "application/json")])
        if path == "/__fake/config":
            config = json.loads(body or b"{}")
            with self.state.lock:
                if "refresh" in config:
                    self.state.refresh_mode = config["refresh"]
                if "refresh_delay_ms" in config:
                    self.state.refresh_delay = config["refresh_delay_ms"] / 1000
                if "refresh_held" in config:
                    self.state.refresh_held = bool(config["refresh_held"])
                if "redeem" in config:
                    self.state.redeem = config["redeem"]
                if "marks" in config:
                    self.state.marks = config["marks"]
            return self.send(200, b"{}")
        if path == "/__fake/release-refreshes":
            self.state.refresh_release.set()
            return self.send(200, b"{}")
        if path == "/__fake/reset":
            self.state.reset()
            return self.send(200, b"{}")
        return self.send(404, b"no such control")


class FakeApi(LoopbackServer):
    """The fake on a loopback port of its own (0: a free one), served from threads of this
    process."""

    def __init__(self, port=0):
        super().__init__(Handler, port)
        self.state = State()
        self.server.state = self.state
        self.base = "http://127.0.0.1:%d" % self.port

    def stop(self):
        self.state.stopping.set()
        super().stop()

    # The control routes, for tests.
    def _call(self, path, data=None):
        request = urllib.request.Request(self.base + path, data=data, method="POST" if data is not None else "GET")
        with urllib.request.urlopen(request, timeout=10) as r:
            return json.loads(r.read() or b"null")

    def log(self):
        return self._call("/__fake/log")

    def refreshes(self):
        return self._call("/__fake/stats")["refreshes"]

    def configure(self, **config):
        self._call("/__fake/config", json.dumps(config).encode())

    def release_refreshes(self):
        self._call("/__fake/release-refreshes", b"{}")

    def reset(self):
        self._call("/__fake/reset", b"{}")


def main():
    parser = argparse.ArgumentParser(description="fake service API on loopback")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    try:
        fake = FakeApi(args.port)
    except OSError as e:
        sys.exit("fake_api: cannot listen on 127.0.0.1:%d: %s" % (args.port, e))
    print("ready %d" % fake.port, flush=True)
    fake.serve()


if __name__ == "__main__":
    main()
