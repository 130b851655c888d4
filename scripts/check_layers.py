#!/usr/bin/env python3
"""Checks that every include of ours runs down the floors of the program.

Each folder may include from itself and from the folders listed for it.
Inside the sheet layer, every subfolder of sheet/ but package/, compound/
and testing/ is an engine, and an engine's headers are its own: the floors
above the sheet layer reach the engines through the top-level sheet/*.h
headers (sheet/engines.h, sheet/sheet.h), no engine includes another's
headers, the container floors (package/, compound/) include none, and of
the top-level sheet files only sheet/engines.cpp does. Test code (*_test.cpp, any testing/ folder, bench/)
may include any engine's headers.

Everything that touches the operating system sits on the platform floor
(platform/), which includes nothing of ours: no other file includes a POSIX
header or calls a POSIX function that a standard header declares
(localtime_r, mkdtemp, ...). Test code that exercises faults only POSIX has
(mount namespaces, signals sent to a child, fork) may, when it is listed in
POSIX_ONLY_TESTS with why; a CMakeLists.txt that names such a file names it
only inside if(UNIX).

An include or call that breaks a rule is printed with its file and line,
and the check fails; so does an entry of ALLOWED or POSIX_ONLY_TESTS that no
longer matches. Usage: check_layers.py SOURCE_DIR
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

# The floor of everything that touches the operating system.
PLATFORM = "platform"
# The folders walked for POSIX: every floor above the platform, and bench/.
POSIX_WALKED = [floor for floor in BELOW if floor != PLATFORM] + ["bench"]
# The headers of POSIX (and of Linux beside it) that standard C++ does not have.
POSIX_HEADER = re.compile(
    r"^\s*#\s*include\s*<((?:sys|arpa|netinet|net|linux)/[^>]+|unistd\.h|fcntl\.h|signal\.h|"
    r"csignal|dlfcn\.h|spawn\.h|pwd\.h|grp\.h|dirent\.h|poll\.h|sched\.h|termios\.h|"
    r"pthread\.h|semaphore\.h|libgen\.h|glob\.h|fnmatch\.h|wordexp\.h|ftw\.h|utime\.h|"
    r"syslog\.h|netdb\.h|mqueue\.h|strings\.h|ifaddrs\.h|langinfo\.h)>")
# What POSIX adds to standard headers (<ctime>, <cstdlib>, <cstring>): its
# calls, outside comments.
POSIX_CALL = re.compile(
    r"\b(localtime_r|gmtime_r|mkdtemp|mkstemp|realpath|setenv|unsetenv|memfd_create|getpid|"
    r"isatty|sigdescr_np|strerror_r)\s*\(|\b(program_invocation_short_name|environ)\b")

# Test code that keeps POSIX, each with why. Built only if(UNIX).
POSIX_ONLY_TESTS = {
    # The timing of solvane-cli runs: fork and exec, and the child's
    # resource use (wait4), which only POSIX reports so.
    "bench/cli_timing.h": "times solvane-cli in a child it forks, with the child's rusage",
    "cli/cli_faults_test.cpp": "stops solvane-cli with signals, and fills its disk in a mount "
                               "namespace",
    "cli/cli_test.cpp": "runs solvane-cli in a mount namespace and sets its environment",
    "run/fault_cases_test.cpp": "mounts small file systems in a namespace of its own and sends "
                                "signals to the office's group",
    "run/run_office_test.cpp": "looks at the office's process group and at rights and the umask",
    "sheet/xls/xls_engine_test.cpp": "mounts a small tmpfs (as root) to fill the disk, and sets "
                                     "rights",
    "sheet/office/office_engine_test.cpp": "kills and stops the office's process group with "
                                           "signals and forks a process that dies",
    "sheet/office/office_loader_test.cpp": "loads modules from files whose owner and rights it "
                                           "sets, in children it forks",
}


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


def posix_faults(top):
    """The POSIX includes and calls outside the platform floor, and the
    entries of POSIX_ONLY_TESTS that are stale or built outside if(UNIX)."""
    faults = []
    used = set()
    for floor in POSIX_WALKED:
        for path, relative in sources(top, floor):
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    code = line.split("//", 1)[0]
                    header = POSIX_HEADER.match(code)
                    call = POSIX_CALL.search(code)
                    if not header and not call:
                        continue
                    what = ("includes <%s>, a POSIX header" % header.group(1) if header else
                            "calls %s, which POSIX adds" % (call.group(1) or call.group(2)))
                    if relative in POSIX_ONLY_TESTS:
                        used.add(relative)
                    elif is_test(relative):
                        faults.append("%s:%d: %s; reach the system through platform/, or list "
                                      "the test in POSIX_ONLY_TESTS with why" % (
                                          relative, number, what))
                    else:
                        faults.append("%s:%d: %s; only the platform floor (platform/) touches "
                                      "the system" % (relative, number, what))
    for relative in sorted(set(POSIX_ONLY_TESTS) - used):
        if os.path.exists(os.path.join(top, relative)):
            faults.append("%s: no longer uses POSIX; remove it from POSIX_ONLY_TESTS" % relative)
    faults.extend(built_outside_unix(top, used))
    return faults


def built_outside_unix(top, posix_only):
    """Where a CMakeLists.txt names a file of `posix_only` outside if(UNIX)."""
    faults = []
    names = {os.path.basename(path): path for path in posix_only if path.endswith(".cpp")}
    for parent, dirs, files in os.walk(top):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and d != "build")
        if "CMakeLists.txt" not in files:
            continue
        path = os.path.join(parent, "CMakeLists.txt")
        folder = os.path.relpath(parent, top).replace(os.sep, "/")
        conditions = []
        with open(path, encoding="utf-8", errors="replace") as cmake:
            for number, line in enumerate(cmake, 1):
                code = line.split("#", 1)[0]
                opened = re.match(r"\s*if\s*\((.*)\)", code)
                if opened:
                    conditions.append(opened.group(1))
                elif re.match(r"\s*endif\s*\(", code) and conditions:
                    conditions.pop()
                for name in re.findall(r"[\w./-]+\.cpp", code):
                    target = os.path.normpath(os.path.join(folder, name)).replace(os.sep, "/")
                    if names.get(os.path.basename(name)) != target:
                        continue
                    if not any(re.search(r"\bUNIX\b", c) for c in conditions):
                        faults.append("%s:%d: builds %s, a POSIX-only test, outside if(UNIX)" % (
                            os.path.relpath(path, top).replace(os.sep, "/"), number, name))
    return faults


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
    return faults + posix_faults(top)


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
