#!/usr/bin/env python3
"""Daemon call benchmark: hello round trips as the daemon commands make them (connect,
request, answer decoded under the deadline, close, as a task on the worker pool) against
a bare blocking client that only moves the bytes, both on one in-process daemon, in rounds
that take turns.

usage: python3 bench/daemon/run.py <build folder> [rounds] [calls per round]
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import benchkit  # noqa: E402


def main():
    build = sys.argv[1]
    rounds = benchkit.program_rounds([os.path.join(build, "bench", "daemon", "daemon_bench"), *sys.argv[2:4]])
    benchkit.report("daemon hello round trips", "ops/s", rounds["hello"],
                    benchkit.busy(benchkit.at_least_ratio(0.9), benchkit.at_least_ratio(0.7)))


if __name__ == "__main__":
    main()
