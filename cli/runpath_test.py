#!/usr/bin/python3
"""Shows that a program loads no library from the folder it is run in.

usage: runpath_test.py PROGRAM...

For each program: its RUNPATH and RPATH hold only absolute folders (an
empty element, or a relative one, makes the loader search the current
folder), and run from a folder that holds a library of the name it needs
(libgsf-1.so.114, say), the loader never looks there. Exit status 0 when
every program passes, 1 otherwise.
"""
import os
import re
import subprocess
import sys
import tempfile

failed = False
for program in [p for p in sys.argv[1:] if p]:
    dynamic = subprocess.run(["readelf", "-d", program], capture_output=True, text=True,
                             check=True).stdout
    for kind, value in re.findall(r"\((RUNPATH|RPATH)\)\s+Library \w+: \[(.*)\]", dynamic):
        for element in value.split(":"):
            if not element.startswith("/"):
                print("%s: %s element %r is not an absolute folder" % (program, kind, element))
                failed = True
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", dynamic)
    with tempfile.TemporaryDirectory(prefix="solvane-runpath-") as folder:
        for name in needed:
            with open(os.path.join(folder, name), "wb") as planted:
                planted.write(b"not a library")
        # The loader says where it looks as the program starts; a program
        # that does not end by itself is stopped once it has.
        env = dict(os.environ, LD_DEBUG="libs", QT_QPA_PLATFORM="offscreen")
        try:
            stderr = subprocess.run([os.path.abspath(program), "--version"], cwd=folder, env=env,
                                    capture_output=True, text=True, timeout=10).stderr
        except subprocess.TimeoutExpired as e:
            stderr = e.stderr.decode(errors="replace") if isinstance(e.stderr, bytes) else (e.stderr or "")
        for line in stderr.splitlines():
            tried = re.search(r"trying file=(\S+)", line)
            if tried and not tried.group(1).startswith("/"):
                print("%s: the loader looked in the current folder: %s" % (program, tried.group(1)))
                failed = True
                break
            if tried and tried.group(1).startswith(folder):
                print("%s: the loader looked in the folder it was run in: %s" %
                      (program, tried.group(1)))
                failed = True
                break
sys.exit(1 if failed else 0)
