#!/usr/bin/env python3
"""History benchmark: appends made as the page command makes them against a bare SQLite
program that opens, inserts and closes per event in WAL mode, both on the same disk in the
same run (repetitions taking turns, medians of wall time), and the list of a session of
10,000 events as chat_list_events answers it.

usage: python3 bench/history/run.py <build folder> [repetitions]
The data goes to $KORVO_BENCH_DIR, else to a folder in the build folder (a real disk).
"""

import json
import os
import statistics
import subprocess
import sys

APPEND_GOAL = 0.8  # appends per second, as a share of the bare program's
LIST_GOAL_MS = 50.0


def main():
    build = sys.argv[1]
    reps = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    binary = os.path.join(build, "bench", "history", "history_bench")
    env = dict(os.environ)
    env.setdefault("KORVO_BENCH_DIR", os.path.abspath(build))
    runs = {}
    # The appends take turns, so that both face the same disk; the list runs in a process
    # of its own, like a command that comes after other work.
    for flags in (["--benchmark_filter=Append", "--benchmark_enable_random_interleaving=true"],
                  ["--benchmark_filter=List"]):
        out = subprocess.run([binary, "--benchmark_format=json", f"--benchmark_repetitions={reps}"] + flags,
                             env=env, capture_output=True, text=True, check=True)
        for b in json.loads(out.stdout)["benchmarks"]:
            if b.get("run_type") != "iteration":
                continue
            if b.get("error_occurred"):
                sys.exit(f"{b['run_name']}: {b.get('error_message')}")
            seconds = b["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
            runs.setdefault(b["run_name"].split("/")[0], []).append(seconds)

    command = statistics.median(runs["BM_AppendCommand"])
    bare = statistics.median(runs["BM_AppendBareSqlite"])
    listing = statistics.median(runs["BM_ListEvents10k"])
    ratio = bare / command
    print(f"append, command:     {1 / command:8.0f} events/s ({command * 1e6:.0f} us each)")
    print(f"append, bare SQLite: {1 / bare:8.0f} events/s ({bare * 1e6:.0f} us each)")
    print(f"append ratio:        {ratio:8.2f} (goal >= {APPEND_GOAL}) {'ok' if ratio >= APPEND_GOAL else 'MISSED'}")
    print(f"list 10,000 events:  {listing * 1e3:8.1f} ms (goal < {LIST_GOAL_MS:.0f} ms) "
          f"{'ok' if listing * 1e3 < LIST_GOAL_MS else 'MISSED'}")


if __name__ == "__main__":
    main()
