#!/usr/bin/env python3
"""Daemon record decode against nlohmann::json::parse of the same bytes, and the memory that
decoding an answer at the line cap takes. bench_json takes its own turns (ours, floor, ours,
floor ...) and prints one BENCH line per measure; this runs it for scripts/bench.sh.

usage: python3 bench/json/run.py <build folder> [rounds]
"""

import os
import subprocess
import sys


def main():
    build = sys.argv[1]
    rounds = sys.argv[2] if len(sys.argv) > 2 else "31"
    sys.exit(subprocess.run([os.path.join(build, "bench/json/bench_json"), "--rounds", rounds], timeout=600).returncode)


if __name__ == "__main__":
    main()
