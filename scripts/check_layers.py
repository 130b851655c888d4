#!/usr/bin/env python3
"""Checks that every include of ours runs down the floors of the program.

Each folder may include from itself and from the folders listed for it.
Inside the sheet layer, every subfolder of sheet/ but package/, compound/
and testing/ is an engine, and an engine's headers are its own: the floors
above the sheet layer reach the engines through the top-level sheet/*.h
headers (sheet/engines.h, sheet/sheet.h), no engine includes another's
headers, the container floors (package/, compound/) include none, and of
the top-level sheet files only sheet/engines.cpp does. Test code (*_test.cpp, any testing/ folder, bench/)
may include any engine's headers. An include that breaks a rule is printed
with its file and line, and the check fails; so does an entry of ALLOWED
that no longer matches an include. Usage: check_layers.py SOURCE_DIR
"""
import os
import re
import sys

# Folder -> the folders below it that it may include from.
BELOW = {
    "platform": [],
    "interpret": [],
    "sheet": ["interpret", "platform"],
    "run": ["sheet", "interpret", "platform"],
    "windows": ["platform"],
    "analysis": ["windows", "run", "sheet", "interpret", "platform"],
    "app": ["analysis", "windows", "run", "sheet", "interpret", "platform"],
    "cli": ["run", "sheet", "interpret", "platform"],
}
# The floors above the sheet layer. bench/ is one of them, but it is test
# code, which may include any engine's headers, so it is not walked.
ABOVE_SHEET = {"run", "windows", "analysis", "app", "cli", "bench"}
# The subfolders of sheet/ that are no engine: the container floors the
# engines share (the zip package, the compound file), and the helpers of the
# tests.
CONTAINER_FLOORS = {"package", "compound"}
NOT_ENGINES = CONTAINER_FLOORS | {"testing"}
# The one top-level sheet file that knows the engines: it picks one per file.
ENGINE_CHOOSER = "sheet/engines.cpp"

# Non-test files allowed an engine's header, (file, header), each with why.
ALLOWED = {
    # explain prints what the scanner writes for a code: it runs the code on
    # a memory sheet, whose journal keeps the writes in order and a 16-bit
    # integer as one; no workbook is opened, so no engine choice is made.
    ("cli/explain.cpp", "sheet/memory/memory_engine.h"),
    # The picture tool shows the windows on the memory engine, so that it
    # touches no workbook of the user's.
    ("app/main_window_shots.cpp", "sheet/memory/memory_engine.h"),
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def is_test(path):
    """Whether the file at `path` (relative, with "/") is test code."""
    parts = path.split("/")
    return parts[-1].endswith("_test.cpp") or "testing" in parts[:-1] or parts[0] == "bench"


def engines(top):
    sheet = os.path.join(top, "sheet")
    if not os.path.isdir(sheet):
        return set()
    return {name for name in os.listdir(sheet)
            if os.path.isdir(os.path.join(sheet, name)) and name not in NOT_ENGINES}


def engine_fault(path, header, engine_names):
    """What is wrong with `path` including `header`, or None."""
    included = header.split("/")
    if len(included) < 3 or included[0] != "sheet" or included[1] not in engine_names:
        return None
    engine = included[1]
    if is_test(path) or (path, header) in ALLOWED:
        return None
    parts = path.split("/")
    if parts[0] in ABOVE_SHEET:
        return "%s/ includes the %s engine's header; go through sheet/engines.h" % (
            parts[0], engine)
    if parts[0] != "sheet":
        return None  # the floors keep every other folder out of sheet/
    if len(parts) == 2:
        if path == ENGINE_CHOOSER:
            return None
        return "the sheet layer's %s includes the %s engine's header; only %s does" % (
            parts[1], engine, ENGINE_CHOOSER)
    if parts[1] in CONTAINER_FLOORS:
        return "the %s floor includes the %s engine's header" % (parts[1], engine)
    if parts[1] != engine:
        return "the %s engine includes the %s engine's header" % (parts[1], engine)
    return None


def sources(top, folder):
    for parent, dirs, names in os.walk(os.path.join(top, folder)):
        dirs.sort()
        for name in sorted(names):
            if name.endswith((".h", ".cpp")):
                path = os.path.join(parent, name)
                yield path, os.path.relpath(path, top).replace(os.sep, "/")


def check(top):
    """The faults of the tree at `top`, one line each."""
    faults = []
    used = set()
    engine_names = engines(top)
    for floor, below in BELOW.items():
        allowed = {floor, *below}
        for path, relative in sources(top, floor):
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    header = match.group(1)
                    first = header.split("/")[0]
                    if "/" in header and first in BELOW and first not in allowed:
                        faults.append("%s:%d: %s includes from %s/" % (
                            relative, number, floor, first))
                    if (relative, header) in ALLOWED:
                        used.add((relative, header))
                    fault = engine_fault(relative, header, engine_names)
                    if fault:
                        faults.append("%s:%d: %s" % (relative, number, fault))
    for relative, header in sorted(ALLOWED - used):
        faults.append("%s: no longer includes %s; remove it from ALLOWED" % (relative, header))
    return faults


def main(argv):
    if len(argv) != 1:
        print(__doc__)
        return 2
    faults = check(argv[0])
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
