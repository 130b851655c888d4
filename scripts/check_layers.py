#!/usr/bin/env python3
"""Checks that every include of ours runs down the floors of the program.

Each folder may include from itself and from the folders listed for it;
an include from anywhere else is printed with its file and line, and the
check fails. Usage: check_layers.py SOURCE_DIR
"""
import os
import re
import sys

# Folder -> the folders below it that it may include from.
BELOW = {
    "interpret": [],
    "sheet": ["interpret"],
    "run": ["sheet", "interpret"],
    "windows": [],
    "analysis": ["windows", "run", "sheet", "interpret"],
    "app": ["analysis", "windows", "run", "sheet", "interpret"],
    "cli": ["run", "sheet", "interpret"],
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/')


def main(argv):
    if len(argv) != 1:
        print(__doc__)
        return 2
    top = argv[0]
    faults = []
    for floor, below in BELOW.items():
        allowed = {floor, *below}
        for folder, _, names in os.walk(os.path.join(top, floor)):
            for name in sorted(names):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if match and match.group(1) in BELOW and match.group(1) not in allowed:
                            faults.append("%s:%d: %s includes from %s/" % (
                                os.path.relpath(path, top), number, floor, match.group(1)))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
