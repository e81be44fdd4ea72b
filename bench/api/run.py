#!/usr/bin/env python3
"""API transport benchmark: desktop_api_request (the real dispatcher and request core on
the headless window shell) against a bare libcurl client, taking turns request by request
on the fake service API: small GETs (the overhead per request over the floor), a 4 MiB
POST and a 4 MiB download (ratios), and the time from a cancel by id to the answer.

usage: python3 bench/api/run.py <build folder> [rounds] [small requests per round] [large rounds]
"""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import benchkit  # noqa: E402

FAKE = os.path.join(HERE, "..", "..", "tests", "fakes", "fake_api.py")


def main():
    build = sys.argv[1]
    fake = subprocess.Popen([sys.executable, FAKE], stdout=subprocess.PIPE, text=True)
    try:
        port = fake.stdout.readline().split()[1]
        rounds = benchkit.program_rounds([os.path.join(build, "bench", "api", "api_bench"), port, *sys.argv[2:5]])
    finally:
        fake.kill()
        fake.wait()
    benchkit.report("small API GET overhead", "ms", rounds["small_get"], benchkit.over_floor(0.15))
    benchkit.report("API 4 MiB POST", "ms", rounds["post_4mib"], benchkit.at_most_ratio(1.3))
    benchkit.report("API 4 MiB GET", "ms", rounds["get_4mib"], benchkit.at_most_ratio(1.3))
    benchkit.report("API cancel by id to the answer", "ms", rounds["cancel"], benchkit.at_most(50))


if __name__ == "__main__":
    main()
