#!/usr/bin/python3
"""Shows that the programs load no library from the folder they are run in,
and that the office engine's module needs no search path of its own.

usage: runpath_test.py [--module MODULE] PROGRAM...

Each program has no RUNPATH or RPATH and links no UNO library (the office
engine is a module it loads when a file needs it), and run from a folder
that holds a library of each name it needs (libexpat.so.1, say), the
loader never looks there. The module has no RUNPATH or RPATH either, and
the first program, made to load it from a folder that holds a library of
each name the module needs, loads it without looking there. Exit status 0
when everything passes, 1 otherwise.
"""
import os
import re
import subprocess
import sys
import tempfile

failed = False


def fail(message):
    global failed
    print(message)
    failed = True


def dynamic_section(path):
    return subprocess.run(["readelf", "-d", path], capture_output=True, text=True,
                          check=True).stdout


def check_no_search_path(path, dynamic):
    for kind, value in re.findall(r"\((RUNPATH|RPATH)\)\s+Library \w+: \[(.*)\]", dynamic):
        fail("%s: has a %s: %s" % (path, kind, value))


def needed(dynamic):
    return re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", dynamic)


def run_in_planted_folder(program, args, names):
    """Runs program with args in a folder holding a file of each of names,
    and returns what the loader said."""
    with tempfile.TemporaryDirectory(prefix="solvane-runpath-") as folder:
        for name in names:
            with open(os.path.join(folder, name), "wb") as planted:
                planted.write(b"not a library")
        # The loader says where it looks as the program starts; a program
        # that does not end by itself is stopped once it has.
        env = dict(os.environ, LD_DEBUG="libs", QT_QPA_PLATFORM="offscreen")
        try:
            stderr = subprocess.run([os.path.abspath(program)] + args, cwd=folder, env=env,
                                    capture_output=True, text=True, timeout=60).stderr
        except subprocess.TimeoutExpired as e:
            stderr = e.stderr.decode(errors="replace") if isinstance(e.stderr, bytes) else (e.stderr or "")
        for line in stderr.splitlines():
            tried = re.search(r"trying file=(\S+)", line)
            if tried and not tried.group(1).startswith("/"):
                fail("%s: the loader looked in the current folder: %s" % (program, tried.group(1)))
                break
            if tried and tried.group(1).startswith(folder):
                fail("%s: the loader looked in the folder it was run in: %s" %
                     (program, tried.group(1)))
                break
        return stderr


arguments = [a for a in sys.argv[1:] if a]
module = None
if arguments[:1] == ["--module"]:
    module = arguments[1]
    arguments = arguments[2:]
programs = arguments

for program in programs:
    dynamic = dynamic_section(program)
    check_no_search_path(program, dynamic)
    for name in needed(dynamic):
        if name.startswith("libuno_"):
            fail("%s: links the UNO library %s" % (program, name))
    run_in_planted_folder(program, ["--version"], needed(dynamic))

if module and programs:
    dynamic = dynamic_section(module)
    check_no_search_path(module, dynamic)
    # The office engine's first step on a missing file: the module loads,
    # and its error is the office engine's, not the advice to install it.
    said = run_in_planted_folder(programs[0], ["check", "--engine", "office", "gone.xls"],
                                 needed(dynamic))
    if not re.search(r"calling init: \S*%s" % re.escape(os.path.basename(module)), said):
        fail("%s did not load %s" % (programs[0], module))
sys.exit(1 if failed else 0)
