#!/usr/bin/env python3
"""Bridge benchmark: what large POSTs to the command bridge cost the program's main process,
against a bare WebKitGTK program's custom scheme measured in the same run.

- Memory: a 256 MiB POST from a document of another origin, which the bridge refuses,
  against a bare handler that never reads the body (WebKit copies a body into the main
  process before any handler runs). Goal: the program grows no more than the floor + 32 MiB.
- Main loop: the longest stall while an allowed upload just below the body limit comes in
  (bytes, then a JSON text), and while a 64 MiB JSON array comes in, against the bare
  handler reading the same body whole. Goal: no more than the floor's stall + 100 ms.
- A body one byte over the limit, and the answer it gets.

A round measures the program, then the floor; each goal is judged on the median over the
rounds of the round's difference from the floor. Both main loops are watched the same way: a thread sends a ping over a unix socket served
by the main loop (the control socket's "state" op; the bare program's "ping" line) one
millisecond after the last answer, and keeps the longest wait.

usage: DISPLAY=:N python3 bench/bridge/run.py <build folder with KORVO_TEST_HOOKS=ON> [rounds, 5]
"""

import base64
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "gui"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
sys.path.insert(0, os.path.join(HERE, ".."))
import benchkit  # noqa: E402
from harness import Korvo  # noqa: E402

MiB = 1024 * 1024
LIMIT = 256 * MiB  # max_command_body
JUST_BELOW = LIMIT - 64 * 1024


def post_js(url, size, kind):
    """An async function body that POSTs `size` bytes to `url` and gives [status, text]."""
    if kind == "bytes":
        make = f"const body = new Uint8Array({size}); for (let i = 0; i < body.length; i += 4096) body[i] = i & 255;"
    elif kind == "text":
        make = f"const body = '{{\"pad\":\"' + 'x'.repeat({size} - 10) + '\"}}';"
    else:  # a JSON array of small numbers, the shape that costs a parser most per byte
        make = f"const body = '[' + '1,'.repeat(({size} - 2) / 2 - 1) + '1]';"
    return make + f"""
        const started = performance.now();
        const r = await fetch('{url}', {{ method: 'POST', body }});
        return [r.status, (await r.text()).slice(0, 200), performance.now() - started];"""


def run_in_page(evaluate, js, state=None):
    """Runs the async body `js` in the page and gives its value. No evaluation waits long:
    the control socket limits one to 20 s, and an evaluation's answer waits behind a body
    on its way from the web process. So the body goes out after the starting evaluation has
    answered, and the page marks its address when done, which `state` (the control
    socket's state op) shows without an evaluation; without `state`, the page is asked."""
    mark = "#bench-done-%d" % time.monotonic_ns()
    evaluate("window.__benchDone = null; setTimeout(() => (async () => { %s })().then("
             "(v) => { window.__benchDone = [v]; }, (e) => { window.__benchDone = [['failed', String(e), 0]]; })"
             ".then(() => { location.hash = '%s'; }), 50); return null;" % (js, mark))
    while True:
        if state is None or state()["uri"].endswith(mark):
            done = evaluate("return window.__benchDone")
            if done:
                return done[0]
        time.sleep(0.2)


def rss(pid):
    """(VmRSS, VmHWM) of a process in bytes."""
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            name, _, rest = line.partition(":")
            if name in ("VmRSS", "VmHWM"):
                values[name] = int(rest.split()[0]) * 1024
    return values["VmRSS"], values["VmHWM"]


def reset_peak(pid):
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


class Watch(threading.Thread):
    """Pings a main loop back to back and keeps the longest answer time."""

    def __init__(self, path, line, settle=0.3):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(path)
        self.file = self.sock.makefile("rw")
        self.line = line
        self.worst = 0.0
        self.stopping = threading.Event()
        self.settle = settle

    def ping(self):
        self.file.write(self.line + "\n")
        self.file.flush()
        if not self.file.readline():
            raise RuntimeError("the watched program went away")

    def run(self):
        while not self.stopping.is_set():
            start = time.perf_counter()
            self.ping()
            self.worst = max(self.worst, time.perf_counter() - start)
            time.sleep(0.001)

    def measure(self, action):
        """Runs `action` with the watch on; gives (its value, longest stall in ms)."""
        self.worst = 0.0
        value = action()
        time.sleep(self.settle)  # whatever the answer left behind on the loop
        return value, self.worst * 1000

    def close(self):
        self.stopping.set()
        self.join(timeout=30)
        self.file.close()
        self.sock.close()


class Bare:
    def __init__(self, build, mode):
        self.dir = tempfile.mkdtemp(prefix="kb-", dir="/tmp")
        self.path = os.path.join(self.dir, "bare.sock")
        self.proc = subprocess.Popen([os.path.join(build, "bench/bridge/bare-bridge"), self.path, mode],
                                     env={**os.environ, "NO_AT_BRIDGE": "1", "GTK_A11Y": "none"},
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while not os.path.exists(self.path):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise RuntimeError("the bare program did not start")
            time.sleep(0.05)
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(self.path)
        self.file = self.sock.makefile("rw")
        self.watch = Watch(self.path, "ping")
        self.watch.start()

    def eval(self, js):
        self.file.write("js " + base64.b64encode(js.encode()).decode() + "\n")
        self.file.flush()
        return json.loads(self.file.readline())

    def close(self):
        self.watch.close()
        self.file.close()
        self.sock.close()
        self.proc.terminate()
        self.proc.wait(timeout=30)
        os.unlink(self.path)
        os.rmdir(self.dir)


def korvo_watch(k):
    return Watch(k.socket_path, json.dumps({"op": "state"}))


def memory_growth(pid, action):
    reset_peak(pid)
    before, _ = rss(pid)
    value = action()
    time.sleep(0.3)
    _, peak = rss(pid)
    return value, (peak - before) / MiB


def memory_round(build, exe):
    """Growth of the main process, in MiB, for the program and for the bare floor."""
    with Korvo(exe) as k:
        k.wait_control()
        k.op({"op": "load_html", "html": "<p>elsewhere</p>", "base_uri": "https://elsewhere.example/"})
        answer, growth = memory_growth(k.proc.pid, lambda: run_in_page(
            k.eval, post_js("ipc://localhost/zoom_in", 256 * MiB, "bytes"), lambda: k.op({"op": "state"})))
    bare = Bare(build, "ignore")
    try:
        bare_answer, bare_growth = memory_growth(
            bare.proc.pid, lambda: run_in_page(bare.eval, post_js("bench://localhost/post", 256 * MiB, "bytes")))
    finally:
        bare.close()
    return {"bridge: foreign 256 MiB POST, main process growth": ((bare_growth, bare_answer), (growth, answer))}


UPLOADS = [("bytes", JUST_BELOW, "open_in_browser"), ("text", JUST_BELOW, "zoom_in"), ("array", 64 * MiB, "zoom_in")]


def stall_round(build, exe):
    """The longest main-loop stall, in ms, of each upload, for the program and for the bare
    floor; and the program's answer to a body one byte over the limit."""
    ours = {}
    with Korvo(exe) as k:
        k.wait_control()
        watch = korvo_watch(k)
        watch.start()
        try:
            for kind, size, command in UPLOADS:
                ours[kind] = watch.measure(
                    lambda: run_in_page(k.eval, post_js(f"ipc://localhost/{command}", size, kind),
                                        lambda: k.op({"op": "state"})))
            over = run_in_page(k.eval, post_js("ipc://localhost/open_in_browser", LIMIT + 1, "bytes"),
                               lambda: k.op({"op": "state"}))
        finally:
            watch.close()
    bare = Bare(build, "read")
    out = {}
    try:
        for kind, size, _ in UPLOADS:
            answer, stall = bare.watch.measure(
                lambda: run_in_page(bare.eval, post_js("bench://localhost/post", size, kind)))
            name = f"bridge: {kind} upload {size / MiB:.2f} MiB, longest main-loop stall"
            out[name] = ((stall, answer), (ours[kind][1], ours[kind][0]))
    finally:
        bare.close()
    return out, over


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    exe = os.path.join(build, "src/main/korvo-desktop")
    results = {}
    for n in range(rounds):
        memory = memory_round(build, exe)
        stalls, over = stall_round(build, exe)
        for name, (floor, value) in {**memory, **stalls}.items():
            results.setdefault(name, []).append((floor, value))
            print(f"  round {n + 1}/{rounds}: {name}: ours {value[0]:.1f}, floor {floor[0]:.1f}; answered after "
                  f"{value[1][2]:.0f} ms, {floor[1][2]:.0f} ms: {value[1][0]} {value[1][1][:60]!r}",
                  file=sys.stderr, flush=True)
        print(f"  round {n + 1}/{rounds}: one byte over the limit: {over[0]} {over[1]!r}", file=sys.stderr, flush=True)

    # The longest stall is WebKit's own receipt of the body in both programs, which swings by
    # hundreds of milliseconds from one POST to the next on a busy machine; each round's
    # difference from the floor is taken before the median.
    for name, runs in results.items():
        unit, margin = ("MiB", 32) if "growth" in name else ("ms", 100)
        benchkit.report(name, unit, [(value[0], floor[0]) for floor, value in runs], benchkit.over_floor(margin))


if __name__ == "__main__":
    main()
