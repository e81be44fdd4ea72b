#!/usr/bin/env python3
"""History benchmark: appends made as the page command makes them against a bare SQLite
program that opens, inserts and closes per event in WAL mode, in rounds that take turns
on the same disk; and the list of a session of 10,000 events as chat_list_events answers
it, in a process of its own, like a command that comes after other work.

usage: python3 bench/history/run.py <build folder> [rounds] [events per round]
The data goes to $KORVO_BENCH_DIR, else to a folder in the build folder (a real disk).
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import benchkit  # noqa: E402


def main():
    build = sys.argv[1]
    rounds = sys.argv[2] if len(sys.argv) > 2 else "25"
    per_round = sys.argv[3] if len(sys.argv) > 3 else "40"
    binary = os.path.join(build, "bench", "history", "history_bench")
    env = dict(os.environ)
    env.setdefault("KORVO_BENCH_DIR", os.path.abspath(build))
    appends = benchkit.program_rounds([binary, "append", rounds, per_round], env)
    listing = benchkit.program_rounds([binary, "list", rounds], env)
    benchkit.report("history append", "ops/s", appends["append"], benchkit.at_least_ratio(0.95))
    benchkit.report("history list of 10,000 events", "ms", listing["list"], benchkit.at_most(50))


if __name__ == "__main__":
    main()
