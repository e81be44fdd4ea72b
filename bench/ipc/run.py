#!/usr/bin/env python3
"""IPC benchmark: a small synchronous command from the page (desktop_pending_update)
through the command bridge, against a bare WebKitGTK program's POST to a custom scheme
that reads the body and answers "null", with the same measuring script on both sides.

The program keeps running; the floor is started for each of its turns. A round is one
turn of each, program first: the rate of the round's calls, and the 99th percentile of
their latency (the page's clock ticks in whole milliseconds, so latencies are taken as
the means of batches of 20 calls).

usage: DISPLAY=:N python3 bench/ipc/run.py <build folder with KORVO_TEST_HOOKS=ON> [rounds [calls per round]]
"""

import contextlib
import json
import os
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "gui"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
import benchkit  # noqa: E402
from harness import Korvo, wait_group_gone  # noqa: E402


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    calls = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    measure = os.path.join(HERE, "measure.js")
    with open(measure) as f:
        script = f.read()

    def floor():
        # The floor's turn ends when its web and network processes have gone too: they
        # outlive the program by a second or two of shutting down, which would otherwise
        # run beside the program's next turn and count against it.
        proc = subprocess.Popen([os.path.join(build, "bench/ipc/bare-ipc"), measure, str(calls), "0"],
                                env={**os.environ, "NO_AT_BRIDGE": "1", "GTK_A11Y": "none"},
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
        try:
            out, err = proc.communicate(timeout=600)
        except BaseException:
            # Its own session does not hear the benchmark's interrupt: it is ended here.
            with contextlib.suppress(ProcessLookupError):
                os.killpg(proc.pid, signal.SIGKILL)
            raise
        if proc.returncode != 0:
            sys.exit(f"bare-ipc exited with {proc.returncode}: {err}")
        wait_group_gone(proc.pid, timeout=30)
        return json.loads(out)["scheme POST"]

    with Korvo(os.path.join(build, "src/main/korvo-desktop")) as k:
        k.wait_control()

        def ours():
            return k.eval(script + """
                const invoke = window.__TESSEL__.core.invoke;
                return (await korvoIpcMeasure({ 'command': { small: () => invoke('desktop_pending_update') } },
                                              %d, 0))['command'];""" % calls)

        ours()  # an untimed turn of each side first
        floor()
        turns = []
        for n in range(rounds):
            turns.append((ours(), floor()))
            o, f = turns[-1]
            print(f"  round {n + 1}/{rounds}: ours {o['perSecond']:.0f}/s p99 {o['p99'] * 1000:.0f} us, "
                  f"floor {f['perSecond']:.0f}/s p99 {f['p99'] * 1000:.0f} us", file=sys.stderr, flush=True)

    benchkit.report("small page command rate", "ops/s", [(o["perSecond"], f["perSecond"]) for o, f in turns],
                    benchkit.at_least_ratio(1.0))
    benchkit.report("small page command p99", "us", [(o["p99"] * 1000, f["p99"] * 1000) for o, f in turns],
                    benchkit.at_most_ratio(1.5))


if __name__ == "__main__":
    main()
