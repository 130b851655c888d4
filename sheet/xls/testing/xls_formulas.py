#!/usr/bin/python3
"""Compares the formulas of a copy of a BIFF8 workbook with its original, as
LibreOffice and Gnumeric read them.

usage: xls_formulas.py ORIGINAL COPY [--written SHEET!CELL ...] [--any]

Each reader converts both files to OpenDocument (LibreOffice to .fods,
ssconvert to .ods), where every cell holds its own formula, shared or not.
Every formula cell of the original must hold the same formula in the copy,
and the copy no formula the original lacks, but for the cells named with
--written ("Codes!B1"), which the copy must hold without a formula. An
original without formulas is taken for a reader's failure, unless --any
says it may have none (both must still convert).

Prints each difference. Exit status: 0 the formulas are as they should be
(and silent), 1 differences found, 2 a file cannot be converted or read.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
sys.path.insert(1, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "testing"))  # checks.py
import checks  # noqa: E402
from xls_records import cell_name  # noqa: E402

TABLE = "urn:oasis:names:tc:opendocument:xmlns:table:1.0"


def formulas_of(content):
    """{(sheet, "B2"): formula} of an OpenDocument content.xml (or .fods)."""
    found = {}
    root = ET.fromstring(content)
    for table in root.iter("{%s}table" % TABLE):
        sheet = table.get("{%s}name" % TABLE)
        row = 0
        for row_element in table.iter("{%s}table-row" % TABLE):
            rows = int(row_element.get("{%s}number-rows-repeated" % TABLE, "1"))
            column = 0
            for cell in row_element:
                if cell.tag not in ("{%s}table-cell" % TABLE, "{%s}covered-table-cell" % TABLE):
                    continue
                columns = int(cell.get("{%s}number-columns-repeated" % TABLE, "1"))
                formula = cell.get("{%s}formula" % TABLE)
                if formula is not None:
                    for r in range(row, row + min(rows, 1000)):
                        for c in range(column, column + min(columns, 1000)):
                            found[(sheet, cell_name(r, c))] = formula
                column += columns
            row += rows
    return found


def convert(reader, path, out, home):
    """The formulas of the workbook at `path` as `reader` converts it into
    the folder `out`; `home` is the readers' home and profile."""
    os.makedirs(out)
    if reader == "LibreOffice":
        # soffice takes no "--": the path is one of ours, in a folder of ours.
        profile = os.path.join(home, "profile")
        done = subprocess.run(
            ["soffice", "-env:UserInstallation=file://" + profile, "--headless", "--norestore",
             "--convert-to", "fods", "--outdir", out, path],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            env=checks.ssconvert_env(home), timeout=600)
        converted = os.path.join(out, os.path.splitext(os.path.basename(path))[0] + ".fods")
        if done.returncode != 0 or not os.path.exists(converted):
            raise checks.Unreadable("%s: LibreOffice cannot convert it: %s" %
                                    (path, done.stdout.decode(errors="replace")[-2000:]))
        with open(converted, "rb") as f:
            return formulas_of(f.read())
    converted = os.path.join(out, "book.ods")
    done = subprocess.run(["ssconvert", "--export-type=Gnumeric_OpenCalc:odf", "--", path,
                           converted], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, env=checks.ssconvert_env(home), timeout=600)
    if done.returncode != 0 or not os.path.exists(converted):
        raise checks.Unreadable("%s: ssconvert cannot convert it: %s" %
                                (path, done.stdout.decode(errors="replace")[-2000:]))
    with zipfile.ZipFile(converted) as z:
        return formulas_of(z.read("content.xml"))


def compare(args, report):
    written = set()
    for name in args.written:
        sheet, _, cell = name.rpartition("!")
        written.add((sheet, cell))
    for reader in ("LibreOffice", "ssconvert"):
        with tempfile.TemporaryDirectory(prefix="xls-formulas-") as folder:
            # Each file under a name of its own, since the converted file
            # takes it.
            files = []
            for tag, path in (("original", args.original), ("copy", args.copy)):
                files.append(os.path.join(folder, tag + ".xls"))
                shutil.copyfile(path, files[-1])
            a = convert(reader, files[0], os.path.join(folder, "a"), folder)
            b = convert(reader, files[1], os.path.join(folder, "b"), folder)
        if not a and not args.any:
            raise checks.Unreadable("%s: %s reads no formula in the original" %
                                    (args.original, reader))
        for key in sorted(set(a) | set(b)):
            where = "%s!%s" % key
            if key in written:
                if key in b:
                    report.fault(reader, "%s, written, holds the formula %s" % (where, b[key]))
            elif a.get(key) != b.get(key):
                report.fault(reader, "%s was %s, copy %s" % (where, a.get(key, "no formula"),
                                                             b.get(key, "no formula")))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("original")
    parser.add_argument("copy")
    parser.add_argument("--written", action="append", default=[], metavar="SHEET!CELL",
                        help="a cell the copy wrote (repeatable)")
    parser.add_argument("--any", action="store_true",
                        help="the original may hold no formula")
    args = parser.parse_args(argv)
    return checks.compare_status(compare, args, checks.Report(False))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
