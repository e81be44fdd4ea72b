#!/usr/bin/env python3
"""URL parsing benchmark: what reading the URLs the API transport checks costs, per call.
It has no floor: each measure is held to a budget, a small share of the API transport's
overhead goal (0.15 ms per request), since a request parses its URL, and joins each
redirect target, once. The repetitions take turns in a random order.

usage: python3 bench/url/run.py <build folder> [repetitions]
"""

import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import benchkit  # noqa: E402

# measure name, benchmark, budget in microseconds
MEASURES = [
    ("URL parse, an API address", "BM_ParseApiUrl", 5),
    ("URL join onto the API base", "BM_JoinOntoApiBase", 5),
    ("URL parse, an international host", "BM_ParseInternationalHost", 20),
    ("URL parse, a 4 KiB query", "BM_ParseLongQuery", 50),
]


def main():
    build = sys.argv[1]
    reps = sys.argv[2] if len(sys.argv) > 2 else "10"
    out = subprocess.run([os.path.join(build, "bench", "url", "url_bench"), "--benchmark_format=json",
                          "--benchmark_repetitions=" + reps, "--benchmark_enable_random_interleaving=true",
                          "--benchmark_min_time=0.05"],
                         capture_output=True, text=True, check=True)
    times = {}
    for b in json.loads(out.stdout)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]
        times.setdefault(b["run_name"], []).append(b["real_time"] * scale)
    for name, benchmark, budget in MEASURES:
        benchkit.report(name, "us", [(t, None) for t in times[benchmark]], benchkit.at_most(budget))


if __name__ == "__main__":
    main()
