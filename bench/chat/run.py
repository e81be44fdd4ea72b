#!/usr/bin/env python3
"""Chat benchmark: frames from the fake daemon to page events in the real window (the
stream task, its decoding and writing again, the event bridge), against a bare WebKitGTK
loop that reads the same lines from the same daemon and evaluates the same event scripts,
measured in the same run with the same page script.

Throughput: one message answered by a burst of chat_event lines, frames per second from
the first frame to the completing one. Latency: probe lines written one at a time a few
milliseconds apart, each stamped with the time of writing. The page's clocks tick in whole
milliseconds, so a probe tells only how many millisecond boundaries passed between the
write and its arrival; with the writes at evenly spread points within the millisecond,
the share of probes with no boundary between write and arrival, among those written at
a given point, gives the share of latencies below the rest of that millisecond. From it
come the median and the 90th percentile, to about 0.05 ms, and the mean.

A round runs the program, then the floor, on the same fake daemon; each goal is judged on
the median over the rounds.

The real window shows a document of the page's own origin in place of the stand-in page,
whose own listeners would add their work on every event to the figures.

usage: DISPLAY=:N python3 bench/chat/run.py <build folder with KORVO_TEST_HOOKS=ON> [rounds [burst [probes]]]
"""

import json
import math
import os
import random
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "gui"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "fakes"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
sys.path.insert(0, os.path.join(HERE, ".."))
import benchkit  # noqa: E402
import fake_daemon  # noqa: E402
from harness import Korvo  # noqa: E402

BURST = int(sys.argv[3]) if len(sys.argv) > 3 else 100000  # frames of the throughput stream
PROBES = int(sys.argv[4]) if len(sys.argv) > 4 else 2000  # frames of the latency stream
GOAL_RATE = 20000
GOAL_RATIO = 0.8
GOAL_MEDIAN_MS = 1.0
MESSAGE = "0b5c1cda-8c55-4a8b-9b44-9f3c2a8a0d11"
BENCH_DOCUMENT = "shell://localhost/bench.html"

BARE_PAGE = """
const callbacks = new Map();
window.__TESSEL_INTERNALS__ = Object.freeze({
  event(message) {
    const handler = callbacks.get(message.id);
    if (handler) handler({ event: message.event, id: message.id, payload: message.payload });
  },
});
const listen = async (handler) => {
  callbacks.set(1, (e) => handler(e.payload));
  return async () => callbacks.delete(1);
};
const send = (method) => async () => window.webkit.messageHandlers.send.postMessage(method);
(async () => {
  const throughput = await korvoChatThroughput(listen, send('chat_send'));
  const latency = await korvoChatLatency(listen, send('chat_warm'));
  window.webkit.messageHandlers.result.postMessage(JSON.stringify({ throughput, latency }));
})();
"""

KORVO_LISTEN = """
const listen = (handler) => window.__TESSEL__.event.listen('chat://frame', (e) => handler(e.payload));
const invoke = window.__TESSEL__.core.invoke;
"""


def daemon_script():
    started = {"result": "chat_started", "data": {"chat_session_id": "$chat_session_id", "local_thread_id": "t",
                                                  "started_at": "2026-03-01T10:00:00Z"}}
    delta = {"result": "chat_event", "data": {"chat_session_id": "$chat_session_id", "bridge_seq": "$seq",
                                              "kind": "agent_message_delta",
                                              "payload": {"delta": "a few words of the agent's answer "}}}
    probe = {"result": "chat_event", "data": {"chat_session_id": "$chat_session_id", "bridge_seq": "$seq",
                                              "kind": "probe", "payload": {"sent_us": "$now_us"}}}
    done = {"result": "chat_message_completed", "data": {"chat_session_id": "$chat_session_id", "message_id": MESSAGE,
                                                         "status": "completed", "completed_at": "2026-03-01T10:00:05Z"}}
    # Probes a few milliseconds apart, so each meets an idle road, at points spread over
    # the millisecond.
    probes = [{"answer": probe, "delay": 0.002 + random.random() / 1000} for _ in range(PROBES)]
    return {"methods": {
        "chat_send": {"stream": [{"answer": started}, {"answer": delta, "count": BURST}, {"answer": done}],
                      "close": True},
        "chat_warm": {"stream": [{"answer": started}, *probes, {"answer": done, "delay": 0.01}], "close": True},
    }}


def latency_figures(samples):
    """Mean, median and 90th percentile in ms from (written in us, arrived in whole ms)."""
    rows = []
    for sent_us, arrived_ms in samples:
        sent_ms = sent_us / 1000
        base = math.floor(sent_ms)
        rows.append((sent_ms - base, arrived_ms - base))  # (point in the ms, boundaries passed)
    if any(passed < 0 for _, passed in rows):
        sys.exit("a probe arrived before it was written: the page's clock is not the daemon's")
    mean = statistics.mean(passed for _, passed in rows)

    # A probe written at point p with k boundaries passed tells, for each whole n, whether
    # its latency was below n - p (k < n). Estimate the share below x from the probes whose
    # n - p lies within 0.05 ms of x.
    def share_below(x):
        hits = [passed < round(x + point) for point, passed in rows if abs(round(x + point) - point - x) <= 0.05]
        return sum(hits) / len(hits) if hits else None

    def quantile(q):
        x = 0.0
        while x < 50:
            s = share_below(x)
            if s is not None and s >= q:
                return x
            x += 0.01
        return float("inf")

    return {"mean": mean, "median": quantile(0.5), "p90": quantile(0.9)}


def run_bare(build, socket):
    page = os.path.join(build, "bench-chat-page.js")
    with open(page, "w") as f:
        f.write(BARE_PAGE)
    try:
        out = subprocess.run([os.path.join(build, "bench/chat/bare-chat"), socket, os.path.join(HERE, "measure.js"),
                              page], env={**os.environ, "NO_AT_BRIDGE": "1", "GTK_A11Y": "none"},
                             check=True, capture_output=True, text=True, timeout=300).stdout
    finally:
        os.unlink(page)
    result = json.loads(out)
    return result["throughput"], result["latency"]


def run_korvo(k, round_number):
    with open(os.path.join(HERE, "measure.js")) as f:
        measure = f.read()
    send = ("() => invoke('chat_send', { chatSessionId: '5d6e7f80-0000-4000-8000-%012d', messageId: '%s', "
            "content: 'bench' })" % (round_number, MESSAGE))
    warm = "() => invoke('chat_warm', { chatSessionId: '6e7f8091-0000-4000-8000-%012d' })" % round_number
    return measured(k, measure, "korvoChatThroughput(listen, %s)" % send), \
        measured(k, measure, "korvoChatLatency(listen, %s)" % warm)


def measured(k, measure, call):
    """Runs one measurement in the page and waits for its result; one call to the page
    may take 20 s at most, so the result is fetched by later calls."""
    k.eval(measure + KORVO_LISTEN + "window.__benchResult = undefined; window.__benchFailure = undefined;"
           "%s.then((r) => { window.__benchResult = r; }, (e) => { window.__benchFailure = String(e); });" % call)
    deadline = time.monotonic() + 300
    while time.monotonic() < deadline:
        time.sleep(0.5)
        result = k.eval("return window.__benchFailure !== undefined ? { failure: window.__benchFailure }"
                        " : window.__benchResult === undefined ? null : { result: window.__benchResult };")
        if result is not None:
            if "failure" in result:
                sys.exit("the page's measurement failed: " + result["failure"])
            return result["result"]
    sys.exit("the page's measurement did not end in 300 s")


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    turns = []
    with Korvo(os.path.join(build, "src/main/korvo-desktop")) as k:
        k.wait_control()
        # A document of the page's own origin without the stand-in page's own listeners,
        # so that both sides run one listener and the figures are those of the road.
        k.op({"op": "load_html", "html": "<!doctype html><title>bench</title>", "base_uri": BENCH_DOCUMENT})
        # The load's answer may belong to the first page still loading when it was asked.
        deadline = time.monotonic() + 30
        while k.eval("return location.href + ' ' + !!window.__TESSEL__") != BENCH_DOCUMENT + " true":
            if time.monotonic() > deadline:
                sys.exit("the benchmark's document did not load")
            time.sleep(0.05)
        socket = os.path.join(k.runtime, "korvo", "korvo.sock")
        os.makedirs(os.path.dirname(socket), exist_ok=True)
        for n in range(rounds):
            with fake_daemon.FakeDaemon(socket, daemon_script()):
                turn = {}
                for side in ("korvo", "bare"):
                    throughput, samples = run_korvo(k, n) if side == "korvo" else run_bare(build, socket)
                    if throughput["frames"] != BURST + 2 or len(samples) != PROBES:
                        sys.exit("%s: %d of %d frames, %d of %d probes" % (side, throughput["frames"], BURST + 2,
                                                                            len(samples), PROBES))
                    turn[side] = dict(rate=throughput["perSecond"], **latency_figures(samples))
                turns.append(turn)
                for side in ("korvo", "bare"):
                    r = turn[side]
                    print(f"  round {n + 1}/{rounds}: {side:6} {r['rate']:9.0f} frames/s   latency median "
                          f"{r['median']:.2f} ms   p90 {r['p90']:.2f} ms   mean {r['mean']:.2f} ms",
                          file=sys.stderr, flush=True)

    rates = [(t["korvo"]["rate"], t["bare"]["rate"]) for t in turns]
    benchkit.report("chat frame rate", "frames/s", rates, benchkit.at_least_ratio(GOAL_RATIO))
    benchkit.report("chat frame rate, ours alone", "frames/s", rates, benchkit.at_least(GOAL_RATE))
    benchkit.report("chat frame latency, median", "ms", [(t["korvo"]["median"], t["bare"]["median"]) for t in turns],
                    benchkit.at_most(GOAL_MEDIAN_MS))


if __name__ == "__main__":
    main()
