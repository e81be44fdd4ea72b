#!/usr/bin/env python3
"""Daemon call benchmark: hello round trips as the daemon commands make them (connect,
request, answer decoded under the deadline, close) against a bare blocking client that only
moves the bytes, both on one in-process daemon in the same run (medians of repetitions).

usage: python3 bench/daemon/run.py <build folder> [repetitions]
"""

import json
import statistics
import subprocess
import sys

GOAL = 10000  # hello round trips per second


def main():
    build = sys.argv[1]
    reps = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    out = subprocess.run([f"{build}/bench/daemon/daemon_bench", "--benchmark_format=json",
                          f"--benchmark_repetitions={reps}", "--benchmark_enable_random_interleaving=true"],
                         capture_output=True, text=True, check=True)
    rates = {}
    for b in json.loads(out.stdout)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        if b.get("error_occurred"):
            sys.exit(f"{b['run_name']}: {b.get('error_message')}")
        rates.setdefault(b["run_name"].split("/")[0], []).append(b["items_per_second"])
    call = statistics.median(rates["BM_HelloCall"])
    bare = statistics.median(rates["BM_BareRoundTrip"])
    print(f"hello call:        {call:9.0f} round trips/s ({1e6 / call:.1f} us each)")
    print(f"bare round trip:   {bare:9.0f} round trips/s ({1e6 / bare:.1f} us each)")
    print(f"ratio to the bare: {call / bare:9.2f}")
    print(f"goal >= {GOAL} round trips/s: {'ok' if call >= GOAL else 'MISSED'}")


if __name__ == "__main__":
    main()
