#!/usr/bin/env python3
"""Fails when a source file includes what its own module may not use.

Each folder under src/ is one library, declared by a `korvo_module(...)` line in its
CMakeLists.txt: the modules it links (DEPS) and the headers other modules may include
(PUBLIC_HEADERS). Those lines are the layer table; this script reads them, so that an
include that crosses the layers the wrong way fails at once, before a long build (the build
refuses it too: a module sees only its dependencies' public headers). It also refuses a
circle among the modules, and any include of src/ from the stand-alone oss/korvo-ipc.
Standard and third-party headers (<...>) are not checked.
Usage: check-layers.py [repository root]
"""

import fnmatch
import pathlib
import re
import sys

MODULE = re.compile(r"korvo_module\(\s*(\w+)\s+\$\{CMAKE_CURRENT_SOURCE_DIR\}(/[\w/]+)?\s+([^)]*)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# The daemon client library stands beside the src/ modules.
OSS = {"korvo_ipc": "korvo/ipc", "korvo_ipc_proto": "korvo/ipc"}
# The executable's own files (one copy per variant executable) link what `korvo_desktop_executable`
# in src/main/CMakeLists.txt links.
EXECUTABLE = re.compile(r"function\(korvo_desktop_executable.*?target_link_libraries\(\$\{name\} PRIVATE ([^)]*)\)",
                        re.S)


def read_table(root):
    """{module folder: (deps as targets, public header patterns)}, {target: module folder}."""
    src = root / "src"
    table, folder_of = {}, dict(OSS)
    for cmake in sorted(src.rglob("CMakeLists.txt")):
        text = cmake.read_text()
        for target, sub, args in MODULE.findall(text):
            folder = str((cmake.parent / sub.lstrip("/")).relative_to(src)) if sub else str(cmake.parent.relative_to(src))
            words, key, fields = args.split(), None, {"DEPS": [], "PRIVATE_DEPS": [], "PUBLIC_HEADERS": []}
            for w in words:
                if w in fields:
                    key = w
                elif key:
                    fields[key].append(w)
            table[folder] = (fields["DEPS"] + fields["PRIVATE_DEPS"], fields["PUBLIC_HEADERS"])
            folder_of[target] = folder
        m = EXECUTABLE.search(text)
        if m:
            table[str(cmake.parent.relative_to(src) / "exe")] = (m.group(1).split(), [])
    return table, folder_of


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    src = root / "src"
    table, folder_of = read_table(root)
    faults = []

    def direct(module):
        return [folder_of[t] for t in table.get(module, ([], []))[0] if t in folder_of]

    # What each module may include: itself and everything it links, directly or through its
    # dependencies (they link theirs publicly); and no module may reach itself.
    reach = {}
    for module in table:
        seen, todo = set(), direct(module)
        while todo:
            m = todo.pop()
            if m not in seen:
                seen.add(m)
                todo.extend(direct(m))
        if module in seen:
            faults.append(f"src/{module}: its dependencies lead back to it")
        reach[module] = seen

    def module_of(rel):
        """The module of a path under src/: the deepest folder in the table that holds it."""
        parts = rel.parts[:-1]
        for n in range(len(parts), 0, -1):
            if "/".join(parts[:n]) in table:
                return "/".join(parts[:n])
        return None

    def public(module, header):
        return any(fnmatch.fnmatch(header, f"{module}/{p}") for p in table[module][1])

    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".hpp", ".h", ".cc"):
            continue
        rel = path.relative_to(src)
        own = module_of(rel)
        if own is None:
            faults.append(f"{path.relative_to(root)}: no korvo_module declares its folder")
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            header = m.group(1)
            if header.startswith("korvo/ipc/"):
                target = "korvo/ipc"
            else:
                target = module_of(pathlib.PurePath(header))
                if target is None or not (src / header).exists():
                    continue  # a generated or local header
            where = f"{path.relative_to(root)}:{number}"
            if target == own:
                continue
            if target not in reach[own]:
                faults.append(f"{where}: {own} may not include {header}")
            elif target != "korvo/ipc" and not public(target, header):
                faults.append(f"{where}: {header} is private to {target} (its PUBLIC_HEADERS)")

    oss = root / "oss" / "korvo-ipc"
    for path in sorted(oss.rglob("*")):
        if path.suffix not in (".cpp", ".hpp"):
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if m and not m.group(1).startswith("korvo/ipc/") and (src / m.group(1)).exists():
                faults.append(f"{path.relative_to(root)}:{number}: korvo-ipc stands alone and may not include "
                              f"{m.group(1)}")
    for f in faults:
        print(f)
    if faults:
        print(f"{len(faults)} include(s) cross the layers the wrong way (see the korvo_module lines)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
