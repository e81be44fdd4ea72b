"""What every benchmark shares: rounds of the program taking turns with its floor, the
median ratio over the rounds with its spread, the goal, and the one line per measure
that scripts/bench.sh gathers into its table.

A round measures the program, then the floor (ours, floor, ours, floor ...), so that a
slow spell of a busy machine falls on both sides of the rounds it touches; the ratio of
each round is taken before the median, which a spell that spoils a few rounds cannot
move. A run.py uses it like this:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    import benchkit

    pairs = benchkit.interleave(lambda: measure_ours(), lambda: measure_floor(), rounds=15)
    benchkit.report("small API GET overhead", "ms", pairs, benchkit.over_floor(0.15))

or, where a program takes its own turns and gives one (ours, floor) pair per round,
`benchkit.report(name, unit, pairs, goal)` directly. Each report prints
    BENCH {"measure":...,"unit":...,"floor":...,"ours":...,"ratio":...,"spread":[...],"goal":...,"met":...}
and gives back the same record.

With KORVO_BENCH_BUSY=1 in the environment (scripts/bench.sh --busy sets it, with eight
busy loops beside the run) a goal given as busy(quiet, loaded) is judged by its loaded
form.

    python3 bench/benchkit.py table LOG...    prints the table of every BENCH line in LOGs
"""

import json
import os
import statistics
import sys

PREFIX = "BENCH "


class Goal:
    """A goal on a measure. `kind` is one of
    "min": ratio ours/floor at least `value` (rates: higher is better),
    "max": ratio ours/floor at most `value` (times and sizes: lower is better),
    "over": difference ours - floor at most `value`, in the measure's unit,
    "at_most" / "at_least": ours alone, for a measure without a floor."""

    def __init__(self, kind, value):
        self.kind = kind
        self.value = value

    def text(self, unit):
        if self.kind == "min":
            return f">= {self.value:g}x"
        if self.kind == "max":
            return f"<= {self.value:g}x"
        if self.kind == "over":
            return f"<= {self.value:+g} {unit}"
        if self.kind == "at_most":
            return f"<= {self.value:g} {unit}"
        return f">= {self.value:g} {unit}"

    def has_floor(self):
        return self.kind in ("min", "max", "over")

    def round_figure(self, ours, floor):
        return ours - floor if self.kind == "over" else ours / floor

    def met(self, figure):
        if self.kind in ("min", "at_least"):
            return figure >= self.value
        return figure <= self.value


def at_least_ratio(value):
    return Goal("min", value)


def at_most_ratio(value):
    return Goal("max", value)


def over_floor(value):
    return Goal("over", value)


def at_most(value):
    return Goal("at_most", value)


def at_least(value):
    return Goal("at_least", value)


def busy_machine():
    return os.environ.get("KORVO_BENCH_BUSY") == "1"


def busy(quiet, loaded):
    """The goal that holds on a quiet machine, and the one that holds with busy loops beside."""
    return loaded if busy_machine() else quiet


def interleave(ours, floor, rounds, warm_up=1):
    """Calls ours() and floor() in turns, `rounds` times each after `warm_up` untimed turns,
    and gives the (ours, floor) pairs of figures they returned."""
    for _ in range(warm_up):
        ours()
        floor()
    pairs = []
    for n in range(rounds):
        pair = (ours(), floor())
        pairs.append(pair)
        print(f"  round {n + 1}/{rounds}: ours {pair[0]:.6g}, floor {pair[1]:.6g}", file=sys.stderr, flush=True)
    return pairs


def _number(x):
    """A figure for the line: a few significant digits are all a busy machine can tell."""
    if x is None:
        return None
    return float(f"{x:.4g}")


def report(measure, unit, pairs, goal):
    """Prints the BENCH line of a measure from its (ours, floor) pairs, one per round, and
    gives the record. For a goal without a floor, the floors may be None."""
    if not pairs:
        raise ValueError(f"{measure}: no rounds")
    ours = statistics.median(p[0] for p in pairs)
    if goal.has_floor():
        floor = statistics.median(p[1] for p in pairs)
        figures = [goal.round_figure(o, f) for o, f in pairs]
        ratio = statistics.median(figures)
        spread = [min(figures), max(figures)]
        met = goal.met(ratio)
    else:
        floor = None
        ratio = None
        spread = [min(p[0] for p in pairs), max(p[0] for p in pairs)]
        met = goal.met(ours)
    record = {
        "measure": measure,
        "unit": f"{unit} over floor" if goal.kind == "over" else unit,
        "floor": _number(floor),
        "ours": _number(ours),
        "ratio": _number(ratio),
        "spread": [_number(s) for s in spread],
        "goal": goal.text(unit),
        "met": met,
    }
    print(PREFIX + json.dumps(record, separators=(",", ":")), flush=True)
    return record


def records(lines):
    """The BENCH records among lines of output."""
    out = []
    for line in lines:
        if line.startswith(PREFIX):
            out.append(json.loads(line[len(PREFIX):]))
    return out


def _shown(x):
    return "-" if x is None else f"{x:g}"


def table(rows, failures=()):
    """Prints one table of BENCH records and of benchmarks that gave none; gives True when
    every goal was met and every benchmark ran."""
    header = ("measure", "floor", "ours", "unit", "ratio [spread]", "goal", "met")
    lines = []
    for r in rows:
        ratio = "-" if r["ratio"] is None else f"{r['ratio']:g} [{_shown(r['spread'][0])}, {_shown(r['spread'][1])}]"
        lines.append((r["measure"], _shown(r["floor"]), _shown(r["ours"]), r["unit"], ratio, r["goal"],
                      "yes" if r["met"] else "NO"))
    for name, why in failures:
        lines.append((name, "-", "-", "-", "-", "-", f"FAILED: {why}"))
    widths = [max(len(str(row[i])) for row in [header, *lines]) for i in range(len(header))]
    for row in [header, tuple("-" * w for w in widths), *lines]:
        print("  ".join(str(cell).ljust(w) for cell, w in zip(row, widths)).rstrip())
    return not failures and all(r["met"] for r in rows)


def main(argv):
    if len(argv) < 2 or argv[0] != "table":
        sys.exit("usage: benchkit.py table LOG... [--failed NAME:WHY]...")
    rows, failures, logs = [], [], []
    args = iter(argv[1:])
    for a in args:
        if a == "--failed":
            name, _, why = next(args).partition(":")
            failures.append((name, why))
        else:
            logs.append(a)
    for log in logs:
        with open(log, errors="replace") as f:
            rows.extend(records(f))
    return 0 if table(rows, failures) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
