#!/usr/bin/env python3
"""API transport benchmark: desktop_api_request (the real dispatcher and request core on
the headless window shell) against a bare libcurl client, taking turns on the fake service
API in the same run: 1,000 small GETs (median overhead per request), a 4 MiB POST and a
4 MiB download (ratios of medians), and the time from a cancel by id to the answer.

usage: python3 bench/api/run.py <build folder> [small requests] [large repetitions]
"""

import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = os.path.join(HERE, "..", "..", "tests", "fakes", "fake_api.py")
RATIO_GOAL = 1.3
OVERHEAD_GOAL_MS = 0.3
CANCEL_GOAL_MS = 50


def main():
    build = sys.argv[1]
    rest = sys.argv[2:]
    fake = subprocess.Popen([sys.executable, FAKE], stdout=subprocess.PIPE, text=True)
    try:
        port = fake.stdout.readline().split()[1]
        out = subprocess.run([os.path.join(build, "bench", "api", "api_bench"), port, *rest],
                             capture_output=True, text=True, check=True)
    finally:
        fake.kill()
        fake.wait()
    m = json.loads(out.stdout)
    overhead = (m["small_ours"] - m["small_bare"]) / 1000
    post = m["post_ours"] / m["post_bare"]
    get = m["get_ours"] / m["get_bare"]
    cancel = m["cancel"] / 1000
    print(f"small GET:     {m['small_ours'] / 1000:7.3f} ms vs bare {m['small_bare'] / 1000:7.3f} ms "
          f"(overhead {overhead:.3f} ms; goal < {OVERHEAD_GOAL_MS}: {'ok' if overhead < OVERHEAD_GOAL_MS else 'MISSED'})")
    print(f"4 MiB POST:    {m['post_ours'] / 1000:7.1f} ms vs bare {m['post_bare'] / 1000:7.1f} ms "
          f"(ratio {post:.2f}; goal <= {RATIO_GOAL}: {'ok' if post <= RATIO_GOAL else 'MISSED'})")
    print(f"4 MiB GET:     {m['get_ours'] / 1000:7.1f} ms vs bare {m['get_bare'] / 1000:7.1f} ms "
          f"(ratio {get:.2f}; goal <= {RATIO_GOAL}: {'ok' if get <= RATIO_GOAL else 'MISSED'})")
    print(f"cancel by id:  {cancel:7.3f} ms to the answer (goal < {CANCEL_GOAL_MS}: "
          f"{'ok' if cancel < CANCEL_GOAL_MS else 'MISSED'})")


if __name__ == "__main__":
    main()
