#!/usr/bin/env python3
"""IPC benchmark: a small synchronous command from the page (desktop_pending_update) and
4 MiB of bytes through the command bridge, against a bare WebKitGTK program's script
message handler with reply and its custom-scheme POST, measured in the same run.

usage: DISPLAY=:N python3 bench/ipc/run.py <build folder with KORVO_TEST_HOOKS=ON> [rounds]
"""

import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "gui"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
from harness import Korvo  # noqa: E402


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    big_rounds = 20
    measure = os.path.join(HERE, "measure.js")

    bare = json.loads(subprocess.run(
        [os.path.join(build, "bench/ipc/bare-ipc"), measure, str(rounds), str(big_rounds)],
        env={**os.environ, "NO_AT_BRIDGE": "1", "GTK_A11Y": "none"},
        check=True, capture_output=True, text=True, timeout=600).stdout)

    with open(measure) as f:
        script = f.read()
    with Korvo(os.path.join(build, "src/main/korvo-desktop")) as k:
        k.wait_control()
        korvo = k.eval(script + """
            const invoke = window.__TESSEL__.core.invoke;
            return await korvoIpcMeasure({
              'command': { small: () => invoke('desktop_pending_update'),
                           big: (bytes) => invoke('open_in_browser', bytes).catch(() => null) },
            }, %d, %d);""" % (rounds, big_rounds))

    def row(name, s):
        print(f"{name:28} {s['perSecond']:9.0f}/s   p50 {s['p50'] * 1000:7.0f} us   p99 {s['p99'] * 1000:7.0f} us")

    row("bare message handler", bare["message handler"])
    row("bare scheme POST", bare["scheme POST"])
    row("korvo command", korvo["command"])
    print(f"{'bare scheme POST 4 MiB':28} {bare['scheme POST 4MiB']['mean']:9.1f} ms each")
    print(f"{'korvo bytes 4 MiB':28} {korvo['command 4MiB']['mean']:9.1f} ms each")
    print(f"round trip ratio (korvo / bare scheme POST): "
          f"{bare['scheme POST']['perSecond'] / korvo['command']['perSecond']:.2f}x   (goal: within 1.3x)")
    print(f"round trip ratio (korvo / bare message handler): "
          f"{bare['message handler']['perSecond'] / korvo['command']['perSecond']:.2f}x")
    print(f"4 MiB ratio (korvo / bare scheme POST): "
          f"{korvo['command 4MiB']['mean'] / bare['scheme POST 4MiB']['mean']:.2f}x")


if __name__ == "__main__":
    main()
