#!/usr/bin/env python3
"""Start-up benchmark: time from exec to the main window's first finished page load, and
peak memory (PSS) of the process with its WebKit children, for korvo-desktop and for a
bare WebKitGTK program that loads the same page from a custom scheme. Both run in turns
in the same session; the medians and their ratios are printed.

usage: DISPLAY=:N python3 bench/startup/run.py <build folder with KORVO_TEST_HOOKS=ON> [runs]
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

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
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    korvo = os.path.join(build, "src/main/korvo-desktop")
    bare = os.path.join(build, "bench/startup/bare-webview")
    page = os.path.join(source, "page")
    results = {"korvo": [], "bare": []}
    for i in range(runs):
        for name in ("bare", "korvo"):
            root = tempfile.mkdtemp(prefix="kb-", dir="/tmp")
            bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            env = {"PATH": os.environ["PATH"], "DISPLAY": os.environ["DISPLAY"], "HOME": root,
                   "XDG_DATA_HOME": root + "/data", "XDG_CACHE_HOME": root + "/cache",
                   "XDG_CONFIG_HOME": root + "/config", "NO_AT_BRIDGE": "1", "GTK_A11Y": "none",
                   "DBUS_SESSION_BUS_ADDRESS": bus.stdout.readline().strip()}
            ready = os.path.join(root, "ready")
            if name == "korvo":
                env["KORVO_TEST_CONTROL"] = ready
                results[name].append(measure([korvo], ready, env))
            else:
                env["BARE_READY"] = ready
                results[name].append(measure([bare, page], ready, env))
            bus.terminate()
            bus.wait()
            shutil.rmtree(root, ignore_errors=True)
    med = {n: (statistics.median(t for t, _ in r), statistics.median(m for _, m in r)) for n, r in results.items()}
    for n in ("bare", "korvo"):
        print(f"{n:6} first load {med[n][0] * 1000:7.1f} ms   peak PSS {med[n][1] / 1024:7.1f} MiB")
    print(f"time ratio (korvo / bare): {med['korvo'][0] / med['bare'][0]:.2f}x   (goal: within 1.15x)")
    print(f"memory difference: {(med['korvo'][1] - med['bare'][1]) / 1024:+.1f} MiB   (goal: within 15 MB)")
    print(f"memory ratio (korvo / bare): {med['korvo'][1] / med['bare'][1]:.2f}x")


if __name__ == "__main__":
    main()
