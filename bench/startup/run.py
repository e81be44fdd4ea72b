#!/usr/bin/env python3
"""Start-up benchmark: time from exec to the main window's first finished page load, and
peak memory (PSS) of the process with its WebKit children, for korvo-desktop and for a
bare WebKitGTK program that loads the same page from a custom scheme. A round starts each
once, the program first, each with a fresh home and session bus; each measure is judged
on the median over the rounds of its per-round ratio (time) or difference (memory).

usage: DISPLAY=:N python3 bench/startup/run.py <build folder with KORVO_TEST_HOOKS=ON> [rounds]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import benchkit  # noqa: E402

SAMPLE_AFTER_LOAD = 2.0  # seconds of memory sampling after the load finished


def tree(pid):
    """The process and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(entry))
        except (OSError, ValueError, IndexError):
            pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def measure(argv, ready_path, env):
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not os.path.exists(ready_path):
        if proc.poll() is not None:
            raise RuntimeError(f"{argv[0]} exited with {proc.returncode}")
        time.sleep(0.002)
    loaded = time.monotonic() - start
    peak = 0
    until = time.monotonic() + SAMPLE_AFTER_LOAD
    while time.monotonic() < until:
        peak = max(peak, sum(pss_kib(p) for p in tree(proc.pid)))
        time.sleep(0.05)
    for p in reversed(tree(proc.pid)):
        try:
            os.kill(p, 9)
        except ProcessLookupError:
            pass
    proc.wait()
    return loaded, peak


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    korvo = os.path.join(build, "src/main/korvo-desktop")
    bare = os.path.join(build, "bench/startup/bare-webview")
    page = os.path.join(source, "page")

    def start(name):
        root = tempfile.mkdtemp(prefix="kb-", dir="/tmp")
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            env = {"PATH": os.environ["PATH"], "DISPLAY": os.environ["DISPLAY"], "HOME": root,
                   "XDG_DATA_HOME": root + "/data", "XDG_CACHE_HOME": root + "/cache",
                   "XDG_CONFIG_HOME": root + "/config", "NO_AT_BRIDGE": "1", "GTK_A11Y": "none",
                   "DBUS_SESSION_BUS_ADDRESS": bus.stdout.readline().strip()}
            ready = os.path.join(root, "ready")
            if name == "korvo":
                env["KORVO_TEST_CONTROL"] = ready
                return measure([korvo], ready, env)
            env["BARE_READY"] = ready
            return measure([bare, page], ready, env)
        finally:
            bus.terminate()
            bus.wait()
            bus.stdout.close()
            shutil.rmtree(root, ignore_errors=True)

    start("korvo")  # an untimed turn of each first: the disk cache holds both afterwards
    start("bare")
    turns = []
    for n in range(rounds):
        turns.append((start("korvo"), start("bare")))
        (t, m), (bt, bm) = turns[-1]
        print(f"  round {n + 1}/{rounds}: ours {t * 1000:.0f} ms {m / 1024:.1f} MiB, "
              f"floor {bt * 1000:.0f} ms {bm / 1024:.1f} MiB", file=sys.stderr, flush=True)

    benchkit.report("start-up, exec to first page load", "ms", [(o[0] * 1000, f[0] * 1000) for o, f in turns],
                    benchkit.at_most_ratio(1.05))
    benchkit.report("peak memory with WebKit's processes", "MiB", [(o[1] / 1024, f[1] / 1024) for o, f in turns],
                    benchkit.over_floor(8))


if __name__ == "__main__":
    main()
