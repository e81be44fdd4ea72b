#!/usr/bin/env python3
"""Fails when a source file includes a module that its own module may not use.

Each folder under src/ is one library; arrows point one way, from the top (main) down to
the shared base. The table below is the whole rule: a module may include its own headers
and those of the modules it names. Standard and third-party headers (<...>) are not
checked. Usage: check-layers.py [repository root]
"""

import pathlib
import re
import sys

# The layers from the bottom up; each module lists what it may include besides itself.
FOUNDATION = ["base", "url", "runtime", "korvo/ipc", "context"]
SHELL = FOUNDATION + ["shell"]
SERVICES = SHELL + ["app_shell"]
ALLOWED = {
    "base": [],
    "url": ["base"],
    "runtime": [],
    "context": ["base", "url"],
    "shell": FOUNDATION,
    "shell/gtk": SHELL,
    "app_shell": SHELL,
    # The subsystems: each may use another only where it calls it, never in a circle.
    "korvo_cli": SERVICES,
    "http": SERVICES,
    "daemon": SERVICES + ["korvo_cli"],
    "desktop_http": SERVICES + ["http"],
    "handoff": SERVICES + ["http", "desktop_http", "daemon"],
    "chat": SERVICES + ["daemon"],
    "chat_history": SERVICES,
    "account_settings": SERVICES + ["chat_history", "daemon"],
    "migration": SERVICES + ["chat_history", "daemon", "account_settings"],
    "setup": SERVICES + ["korvo_cli", "daemon"],
    "updates": SERVICES + ["http"],
}
SUBSYSTEMS = ["korvo_cli", "http", "daemon", "desktop_http", "handoff", "chat", "chat_history",
              "account_settings", "migration", "setup", "updates"]
ALLOWED["main"] = SERVICES + SUBSYSTEMS
ALLOWED["main/exe"] = ALLOWED["main"] + ["main", "shell/gtk"]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def module_of(relative):
    """The module a path under src/ belongs to: its folder, with the two nested ones."""
    parts = relative.parts
    if parts[:2] in (("shell", "gtk"), ("main", "exe")):
        return "/".join(parts[:2])
    return parts[0]


def target_of(header, modules):
    if header.startswith("korvo/ipc/"):
        return "korvo/ipc"
    for m in sorted(modules, key=len, reverse=True):
        if header.startswith(m + "/"):
            return m
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    src = root / "src"
    modules = set(ALLOWED) | {"korvo/ipc"}
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".hpp", ".h", ".cc"):
            continue
        rel = path.relative_to(src)
        own = module_of(rel)
        if own not in ALLOWED:
            faults.append(f"{path.relative_to(root)}: folder src/{own} is not in the layer table")
            continue
        # shell/gtk's test hooks belong to shell/gtk.
        allowed = set(ALLOWED[own]) | {own}
        if own == "shell/gtk":
            allowed.add("shell")
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = target_of(m.group(1), modules)
            if target is None:
                continue  # a generated or local header
            if target not in allowed:
                faults.append(f"{path.relative_to(root)}:{number}: {own} may not include {m.group(1)}")
    oss = root / "oss" / "korvo-ipc"
    for path in sorted(oss.rglob("*")):
        if path.suffix not in (".cpp", ".hpp"):
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if m and not m.group(1).startswith("korvo/ipc/") and target_of(m.group(1), modules):
                faults.append(f"{path.relative_to(root)}:{number}: korvo-ipc stands alone and may not include "
                              f"{m.group(1)}")
    for f in faults:
        print(f)
    if faults:
        print(f"{len(faults)} include(s) cross the layers the wrong way (see tools/check-layers.py)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
