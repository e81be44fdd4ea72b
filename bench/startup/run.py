#!/usr/bin/env python3
"""Start-up benchmark: time from exec to the main window's first finished page load, and
peak memory of the process with its WebKit children, for korvo-desktop and for a bare
WebKitGTK program that loads the same page from a custom scheme. A round starts each
once, the program first, each with a fresh home and session bus; each measure is judged
on the median over the rounds of its per-round ratio (time) or difference (memory).

Memory is the resident memory of the process tree with every physical page counted once:
anonymous memory as the kernel counts it, and the pages of files and shared memory by
their frame numbers (/proc/PID/pagemap), so that a library page the three processes map
counts once. PSS would divide such a page among every process of the machine that maps
it, and the other WebKit programs a busy machine runs (another benchmark, a GUI test)
would then move both figures by tens of MiB from one sample to the next. Frame numbers
need root; elsewhere the benchmark falls back to PSS and says so.

usage: DISPLAY=:N python3 bench/startup/run.py <build folder with KORVO_TEST_HOOKS=ON> [rounds]
"""

import array
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import benchkit  # noqa: E402

SAMPLE_AFTER_LOAD = 3.0  # seconds of memory sampling after the load finished: the peak comes up to 2 s after it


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


PAGE = os.sysconf("SC_PAGE_SIZE")
FRAME = (1 << 55) - 1
PRESENT = 1 << 63


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def frames_readable():
    """Whether pagemap gives this process frame numbers (without CAP_SYS_ADMIN they read 0)."""
    page = (ctypes.c_char * PAGE)()
    page[0] = b"x"  # resident now
    with open("/proc/self/pagemap", "rb") as f:
        f.seek(ctypes.addressof(page) // PAGE * 8)
        entry = array.array("Q", f.read(8))[0]
    return bool(entry & PRESENT) and entry & FRAME != 0


def resident(pid, frames):
    """The process's anonymous resident KiB; adds the frames of its resident file and shared
    memory pages to `frames`. Anonymous pages are each process's own (WebKit starts its
    processes with exec), so only mapped files and shared memory need their frames."""
    anonymous = 0
    try:
        with open(f"/proc/{pid}/smaps") as smaps, open(f"/proc/{pid}/pagemap", "rb") as pagemap:
            mapped = None
            for line in smaps:
                head = line.split(" ", 1)[0]
                if "-" in head and not head.endswith(":"):
                    fields = line.split(None, 5)
                    path = fields[5].strip() if len(fields) > 5 else ""
                    # "[heap]", "[stack]", "[anon:...]" are anonymous too.
                    mapped = None if not path or path.startswith("[") else [int(x, 16) for x in head.split("-")]
                elif line.startswith("Rss:") and line.split()[1] != "0":
                    if mapped is None:
                        anonymous += int(line.split()[1])
                        continue
                    start, end = mapped
                    pagemap.seek(start // PAGE * 8)
                    entries = array.array("Q", pagemap.read((end - start) // PAGE * 8))
                    frames.update(e & FRAME for e in entries if e & PRESENT)
    except (OSError, ValueError):
        pass  # the process ended while it was read
    return anonymous


def footprint(pid, by_frames):
    """KiB of the tree of `pid`, and of `pid` alone, each page once."""
    if not by_frames:
        sizes = {p: pss_kib(p) for p in tree(pid)}
        return sum(sizes.values()), sizes.get(pid, 0)
    every, own = set(), 0
    anonymous = 0
    for p in tree(pid):
        frames = set()
        anonymous += (mine := resident(p, frames))
        if p == pid:
            own = mine + len(frames) * PAGE // 1024
        every |= frames
    return anonymous + len(every) * PAGE // 1024, own


def measure(argv, ready_path, env, by_frames):
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not os.path.exists(ready_path):
        if proc.poll() is not None:
            raise RuntimeError(f"{argv[0]} exited with {proc.returncode}")
        time.sleep(0.002)
    loaded = time.monotonic() - start
    peak, own, peak_at = 0, 0, 0.0
    until = time.monotonic() + SAMPLE_AFTER_LOAD
    while time.monotonic() < until:
        total, alone = footprint(proc.pid, by_frames)
        if total > peak:
            peak, own, peak_at = total, alone, time.monotonic() - start - loaded
        time.sleep(0.05)
    for p in reversed(tree(proc.pid)):
        try:
            os.kill(p, 9)
        except ProcessLookupError:
            pass
    proc.wait()
    return loaded, peak, own, peak_at


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    korvo = os.path.join(build, "src/main/korvo-desktop")
    bare = os.path.join(build, "bench/startup/bare-webview")
    page = os.path.join(source, "page")
    by_frames = frames_readable()
    if not by_frames:
        print("  memory as PSS: pagemap gives no frame numbers here (not root), so the figures move with "
              "whatever else maps WebKit's libraries", file=sys.stderr, flush=True)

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
                return measure([korvo], ready, env, by_frames)
            env["BARE_READY"] = ready
            return measure([bare, page], ready, env, by_frames)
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
        (t, m, mo, ma), (bt, bm, bmo, bma) = turns[-1]
        # The program's own process apart: WebKit's processes vary by a few MiB a round. The
        # time of the peak after the load tells whether the sampling lasts long enough.
        print(f"  round {n + 1}/{rounds}: ours {t * 1000:.0f} ms {m / 1024:.1f} MiB at +{ma:.1f} s "
              f"({mo / 1024:.1f} its own), floor {bt * 1000:.0f} ms {bm / 1024:.1f} MiB at +{bma:.1f} s "
              f"({bmo / 1024:.1f} its own)", file=sys.stderr, flush=True)

    benchkit.report("start-up, exec to first page load", "ms", [(o[0] * 1000, f[0] * 1000) for o, f in turns],
                    benchkit.at_most_ratio(1.05))
    benchkit.report("peak memory with WebKit's processes", "MiB", [(o[1] / 1024, f[1] / 1024) for o, f in turns],
                    benchkit.over_floor(8))


if __name__ == "__main__":
    main()
