#!/usr/bin/env python3
"""Checks the copies the xls, xlsx and ods fuzz targets write with readers
we did not write: xlrd for .xls (every cell of every sheet), python's
zipfile with openpyxl for .xlsx, with odfpy for .ods (a flat .fods with
ElementTree). A copy that the reader cannot read, of an
input that it reads, is a fault: the engine took the input and wrote what
no other program takes. scripts/fuzz runs it over a target's corpus after
each session.

Usage:
  read_back.py xls|xlsx|ods FUZZ_COPIES CASES INPUT...
      FUZZ_COPIES is the program that makes the copies (fuzz_copies); each
      INPUT a file, or a folder whose every file is taken (but README). An
      input whose copy is a fault is copied into the folder CASES (not
      with CASES "-"), named readback-SHA1, for the fuzz cases tests to run
      again. Ends with status 1 when there is a fault, 0 when there is none.
  read_back.py self-test XLSX ODS XLS
      Checks the check: with copies that are the inputs cut in half (made by
      this script in the place of FUZZ_COPIES), each input is a fault.
"""
import contextlib
import hashlib
import io
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import warnings
import xml.etree.ElementTree as ElementTree
import zipfile

# A reader given this long for one file has not read it.
SECONDS = 60
# Inputs per run of FUZZ_COPIES, under the system's bound on arguments.
BATCH = 200


class TimedOut(Exception):
    pass


def on_alarm(signum, frame):
    raise TimedOut("the reader took more than %d seconds" % SECONDS)


def read_xlsx(path):
    import openpyxl

    # Opened as a file: openpyxl judges a name by its extension, and the
    # fuzzer's inputs have none. It parses every sheet whole as it loads.
    with open(path, "rb") as f:
        openpyxl.load_workbook(f)


def read_xls(path):
    import xlrd

    with open(path, "rb") as f:
        book = xlrd.open_workbook(file_contents=f.read())
    for sheet in book.sheets():
        for row in range(sheet.nrows):
            sheet.row_values(row)


def read_ods(path):
    if not zipfile.is_zipfile(path):
        ElementTree.parse(path)
        return
    from odf import opendocument

    opendocument.load(path)


READERS = {"xls": read_xls, "xlsx": read_xlsx, "ods": read_ods}


def why_unread(reader, path):
    """None when the reader reads `path`, else what it said."""
    signal.alarm(SECONDS)
    try:
        # What a reader prints of a file it fails on (python3-odf prints the
        # whole part) is no concern here.
        with warnings.catch_warnings(), contextlib.redirect_stdout(io.StringIO()), \
                contextlib.redirect_stderr(io.StringIO()):
            warnings.simplefilter("ignore")
            reader(path)
        return None
    except Exception as error:  # what a reader raises is its own
        return "%s: %s" % (type(error).__name__, error)
    finally:
        signal.alarm(0)


def inputs_of(paths):
    files = []
    for path in paths:
        if os.path.isdir(path):
            for name in sorted(os.listdir(path)):
                full = os.path.join(path, name)
                if name != "README" and os.path.isfile(full):
                    files.append(full)
        elif os.path.isfile(path):
            files.append(path)
    return files


def spoil(args):
    """In the place of FUZZ_COPIES: each input's copy is its first half."""
    folder, inputs = args[2], args[3:]
    for i, path in enumerate(inputs):
        with open(path, "rb") as f:
            data = f.read()
        with open(os.path.join(folder, "%d.copy" % i), "wb") as f:
            f.write(data[: len(data) // 2])
    return 0


def self_test(xlsx, ods, xls):
    spoiler = [sys.executable, os.path.abspath(__file__), "spoil"]
    for form, path in (("xlsx", xlsx), ("ods", ods), ("xls", xls)):
        if run(form, spoiler, "-", [path]) != (0, 1):
            print("self-test: the spoilt copy of %s is no fault" % path, file=sys.stderr)
            return 1
    return 0


def main(args):
    if len(args) >= 2 and args[0] == "spoil":
        return spoil(args)
    if len(args) == 4 and args[0] == "self-test":
        return self_test(args[1], args[2], args[3])
    if len(args) < 4 or args[0] not in READERS:
        print(__doc__, file=sys.stderr)
        return 2
    failed, faults = run(args[0], [args[1]], args[2], args[3:])
    return 1 if failed or faults else 0


def run(form, program, cases, paths):
    """How many runs of `program` failed (their rounds' faults, which it
    tells), and how many copies are read-back faults."""
    reader = READERS[form]
    signal.signal(signal.SIGALRM, on_alarm)
    inputs = inputs_of(paths)
    copies = read = faults = failed = 0
    with tempfile.TemporaryDirectory(prefix="solvane-read-back-") as folder:
        for start in range(0, len(inputs), BATCH):
            batch = inputs[start:start + BATCH]
            made = subprocess.run(program + [form, folder] + batch, stdin=subprocess.DEVNULL)
            if made.returncode not in (0, 1):
                print("%s ended with status %d" % (program[-1], made.returncode), file=sys.stderr)
                return failed + 1, faults
            if made.returncode == 1:
                failed += 1
            for i, path in enumerate(batch):
                copy = os.path.join(folder, "%d.copy" % i)
                if not os.path.exists(copy):
                    continue
                copies += 1
                if why_unread(reader, path) is None:
                    read += 1
                    why = why_unread(reader, copy)
                    if why is not None:
                        faults += 1
                        print("FAULT %s: the reader reads it but not its copy (%s)" % (path, why))
                        if cases != "-":
                            with open(path, "rb") as f:
                                digest = hashlib.sha1(f.read()).hexdigest()
                            shutil.copyfile(path, os.path.join(cases, "readback-" + digest))
                os.remove(copy)
    print("%s read-back: %d inputs, %d copies, %d of their inputs read by the reader, %d faults"
          % (form, len(inputs), copies, read, faults))
    return failed, faults


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
