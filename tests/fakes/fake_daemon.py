#!/usr/bin/env python3
"""A stand-in for the local agent daemon on a unix socket.

It reads one request line per connection (further lines on the same connection are read
too, for chat-like exchanges) and answers each by the script given for its method. Every
request it receives is appended to the request log byte for byte, line feed included.

Script: a JSON object
    {"methods": {"<method>": <action or list of actions>, ...},
     "default": <action>}
A list is used one action per request, in order; its last action then repeats. A method
that the script does not name gets "default", which by default answers an "error".

Actions (an object; any of these members, applied in this order):
    "delay": seconds          wait before answering
    "answer": <json value>    one answer line, the value written compactly
    "answers": [<json>, ...]  several answer lines in one write
    "raw": "<text>"           bytes written as they are (UTF-8 of the text)
    "raw_hex": "<hex>"        bytes written as they are
    "line_bytes": n           one line of n bytes "x" and its line feed
    "stream": [<step>, ...]   answer lines written one step at a time (a chat stream)
    "silent": true            never answer; keep the connection open
    "close": true             close the connection (after anything written above)
    "endless": true           write one line that never ends, until the peer goes away

A stream step is {"answer": <json value>, "delay": seconds, "count": n}: it waits the
delay, then writes the answer line n times (default once); a step may give "raw" or
"raw_hex" bytes in place of the answer, written once as they are. Inside the
answer, every string "$chat_session_id" is replaced by the request's
params.chat_session_id, and a string value "$seq" by the line's number in the stream
(from 1) and "$now_us" by the time of writing in microseconds since the epoch, both as
numbers. A step may also give "fill": {"bytes": n, "element": <json value>}: a string
value "$fill" in its answer becomes an array of copies of the element, as many as keep
the line (without its line feed) within n bytes, so that a test can send a line of many
small values near the client's line cap without writing it out. Combine with "close"
(the daemon ends the connection after the stream) or "silent" (it stalls there with the
connection open). A step {"gate": name} holds the stream there until the test calls
open_gate(name) on the FakeDaemon object (from Python only).

Run it as a program:
    fake_daemon.py --socket PATH [--script FILE] [--log FILE]
It prints "ready" on standard output once it listens, and runs until it is killed.
    fake_daemon.py --stale PATH
leaves a socket file at PATH that nobody listens on, and exits.

Or from Python: FakeDaemon(path, script, log).start() ... .stop(); as a context manager too.
"""

import argparse
import json
import os
import signal
import socket
import sys
import threading
import time

DEFAULT_ACTION = {"answer": {"result": "error", "data": {"code": -32601, "message": "method not found"}}}


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def send_whole(conn, data):
    """Writes all of `data`. The connection's short read time-out would cut a large
    answer off once the peer's buffer is full, so the write waits as long as it needs."""
    timeout = conn.gettimeout()
    conn.settimeout(None)
    try:
        conn.sendall(data)
    finally:
        conn.settimeout(timeout)


def make_stale_socket(path):
    """A socket file that refuses connections: bound, never listened on, then closed."""
    if os.path.exists(path):
        os.unlink(path)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.close()


class FakeDaemon:
    def __init__(self, path, script=None, log=None):
        self.path = path
        self.script = script or {}
        self.log_path = log
        self._lock = threading.Lock()
        self._counts = {}
        self._requests = []
        self._sock = None
        self._stop = threading.Event()
        self._threads = []
        self._conns = []
        self._answering = threading.local()
        self._gates = {}

    # -- the script -----------------------------------------------------------------

    def set_script(self, script):
        with self._lock:
            self.script = script
            self._counts = {}

    def _action_for(self, method):
        with self._lock:
            methods = self.script.get("methods", {})
            if method in methods:
                entry = methods[method]
            else:
                entry = self.script.get("default", DEFAULT_ACTION)
            if isinstance(entry, list):
                n = self._counts.get(method, 0)
                self._counts[method] = n + 1
                return entry[min(n, len(entry) - 1)] if entry else DEFAULT_ACTION
            return entry

    # -- the log --------------------------------------------------------------------

    def _record(self, line):
        with self._lock:
            self._requests.append(line)
            if self.log_path:
                with open(self.log_path, "ab") as f:
                    f.write(line)

    @property
    def requests(self):
        """Every request line received so far, as bytes."""
        with self._lock:
            return list(self._requests)

    def wait_requests(self, n, timeout=10):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if len(self.requests) >= n:
                return True
            time.sleep(0.01)
        return False

    def open_gate(self, name):
        """Lets the streams held at the gate `name` go on, and any that reach it later."""
        self._gate(name).set()

    def _gate(self, name):
        with self._lock:
            return self._gates.setdefault(name, threading.Event())

    # -- serving --------------------------------------------------------------------

    def start(self):
        if os.path.exists(self.path):
            os.unlink(self.path)
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._sock.bind(self.path)
        self._sock.listen(socket.SOMAXCONN)
        self._sock.settimeout(0.1)
        t = threading.Thread(target=self._accept_loop, daemon=True)
        t.start()
        self._threads.append(t)
        return self

    def stop(self):
        self._stop.set()
        for t in self._threads:
            t.join(timeout=5)
        for c in self._conns:
            try:
                c.close()
            except OSError:
                pass
        if self._sock:
            self._sock.close()
        if os.path.exists(self.path):
            os.unlink(self.path)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _accept_loop(self):
        while not self._stop.is_set():
            try:
                conn, _ = self._sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self._conns.append(conn)
            t = threading.Thread(target=self._serve, args=(conn,), daemon=True)
            t.start()

    def _serve(self, conn):
        conn.settimeout(0.1)
        pending = b""
        try:
            while not self._stop.is_set():
                if b"\n" not in pending:
                    try:
                        chunk = conn.recv(65536)
                    except socket.timeout:
                        continue
                    if not chunk:
                        if pending:
                            self._record(pending)
                        return
                    pending += chunk
                    continue
                line, pending = pending.split(b"\n", 1)
                line += b"\n"
                self._record(line)
                self._answering.request = line
                try:
                    method = json.loads(line.decode("utf-8")).get("method")
                except (ValueError, UnicodeDecodeError, AttributeError):
                    method = None
                if not self._act(conn, self._action_for(method)):
                    return
        except (BrokenPipeError, ConnectionResetError):
            return
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def _act(self, conn, action):
        """Carries out one action; false when the connection is done with."""
        if action.get("delay"):
            time.sleep(action["delay"])
        out = b""
        if "answer" in action:
            out += compact(action["answer"]).encode() + b"\n"
        for a in action.get("answers", []):
            out += compact(a).encode() + b"\n"
        if "raw" in action:
            out += action["raw"].encode()
        if "raw_hex" in action:
            out += bytes.fromhex(action["raw_hex"])
        if "line_bytes" in action:
            out += b"x" * action["line_bytes"] + b"\n"
        if out:
            send_whole(conn, out)
        if "stream" in action:
            self._write_stream(conn, action["stream"])
        if action.get("endless"):
            chunk = b"x" * 65536
            conn.settimeout(5)
            try:
                while not self._stop.is_set():
                    conn.sendall(chunk)
            except OSError:
                pass
            return False
        if action.get("close"):
            return False
        if action.get("silent"):
            # Hold the connection until the peer leaves or the fake stops.
            while not self._stop.is_set():
                try:
                    if not conn.recv(65536):
                        return False
                except socket.timeout:
                    continue
            return False
        return True

    # -- chat streams ---------------------------------------------------------------

    def _chat_session_id(self):
        try:
            params = json.loads(self._answering.request.decode("utf-8")).get("params") or {}
            return str(params.get("chat_session_id", ""))
        except (ValueError, UnicodeDecodeError, AttributeError):
            return ""

    def _write_stream(self, conn, steps):
        # A slow reader must not cut a line short: writes wait as long as it takes.
        polling = conn.gettimeout()
        conn.settimeout(60)
        try:
            self._write_steps(conn, steps)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the peer left
        except OSError:
            if not self._stop.is_set():
                raise
        finally:
            try:
                conn.settimeout(polling)
            except OSError:
                pass

    def _write_steps(self, conn, steps):
        template_id = compact("$chat_session_id")[1:-1]
        chat = compact(self._chat_session_id())[1:-1]
        seq = 1
        for step in steps:
            if step.get("delay"):
                time.sleep(step["delay"])
            if "gate" in step:
                gate = self._gate(step["gate"])
                while not gate.wait(0.1) and not self._stop.is_set():
                    pass
                continue
            if self._stop.is_set():
                return
            if "answer" not in step:
                conn.sendall(step["raw"].encode() if "raw" in step else bytes.fromhex(step["raw_hex"]))
                continue
            line = compact(step["answer"]).replace(template_id, chat)
            if "fill" in step:
                line = self._filled(line, step["fill"])
            count = step.get("count", 1)
            numbered = '"$seq"' in line
            stamped = '"$now_us"' in line
            if not numbered and not stamped:
                conn.sendall((line + "\n").encode() * count)
                seq += count
                continue
            # Large counts go out in batches, so the peer reads while the rest is made.
            batch = []
            for _ in range(count):
                text = line.replace('"$seq"', str(seq)) if numbered else line
                if stamped:
                    text = text.replace('"$now_us"', str(time.time_ns() // 1000))
                batch.append(text)
                seq += 1
                if len(batch) >= 1000:
                    conn.sendall(("\n".join(batch) + "\n").encode())
                    batch = []
            if batch:
                conn.sendall(("\n".join(batch) + "\n").encode())

    @staticmethod
    def _filled(line, fill):
        element = compact(fill["element"])
        room = fill["bytes"] - (len(line.encode()) - len('"$fill"')) - 2
        count = max(0, (room + 1) // (len(element.encode()) + 1))
        return line.replace('"$fill"', "[" + ",".join([element] * count) + "]", 1)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--socket")
    p.add_argument("--script")
    p.add_argument("--log")
    p.add_argument("--stale")
    a = p.parse_args()
    if a.stale:
        make_stale_socket(a.stale)
        return 0
    if not a.socket:
        p.error("--socket or --stale is needed")
    script = {}
    if a.script:
        with open(a.script) as f:
            script = json.load(f)
    daemon = FakeDaemon(a.socket, script, a.log).start()
    # The signal may land on a serving thread, which does not wake a long sleep of the
    # main thread; short sleeps see the flag soon.
    stopping = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stopping.set())
    print("ready", flush=True)
    try:
        while not stopping.is_set():
            time.sleep(0.05)
    except KeyboardInterrupt:
        pass
    finally:
        daemon.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
