#!/usr/bin/python3
"""Reads compound files with readers we did not write: python3-olefile and xlrd.

  cfb_check.py list [--strict] -- FILE OUT
      Writes to OUT the sector size, then one line per entry, sorted by path:
      PATH<TAB>KIND<TAB>CLSID<TAB>MTIME<TAB>SIZE<TAB>SHA256, where the root's
      path is empty, control characters in names are written \\xNN, CLSID
      is a storage's (streams have none), MTIME is microseconds since 1970
      (or - for none, or one past any date), and SIZE and SHA256 are a
      stream's (or -). --strict fails on any defect olefile finds.
  cfb_check.py xlrd -- ORIGINAL COPY
      xlrd reads both alike: the same sheets and cells, or the same refusal.
  cfb_check.py stream -- FILE NAME EXPECTED
      Stream NAME of FILE holds exactly the bytes of file EXPECTED, as read by
      olefile and by xlrd's own compound file reader, which must not warn.

Prints nothing when all holds; exits 1 with what differs, 2 on a usage error.
"""
import datetime
import hashlib
import io
import sys

import olefile
import xlrd
import xlrd.compdoc

KINDS = {olefile.STGTY_ROOT: "root", olefile.STGTY_STORAGE: "storage",
         olefile.STGTY_STREAM: "stream"}
EPOCH = datetime.datetime(1970, 1, 1)


def micros(entry):
    try:
        time = entry.getmtime()
    except OverflowError:  # stray bytes in the field, past any date: no time
        return "-"
    return "-" if time is None else str((time - EPOCH) // datetime.timedelta(microseconds=1))


def shown(name):
    """The name with its control characters (as in "\\x05SummaryInformation") as \\xNN."""
    return "".join("\\x%02x" % ord(c) if ord(c) < 0x20 else c for c in name)


def entry_line(ole, path, entry):
    data = ole.openstream(path).read() if entry.entry_type == olefile.STGTY_STREAM else None
    return "\t".join([
        "/".join(shown(part) for part in path), KINDS.get(entry.entry_type, str(entry.entry_type)),
        "-" if data is not None else entry.clsid,
        micros(entry),
        "-" if data is None else str(len(data)),
        "-" if data is None else hashlib.sha256(data).hexdigest()])


def listing(path, strict):
    defects = olefile.DEFECT_POTENTIAL if strict else olefile.DEFECT_FATAL
    with olefile.OleFileIO(path, raise_defects=defects) as ole:
        lines = ["sector_size %d" % ole.sectorsize, entry_line(ole, [], ole.root)]
        for parts in sorted(ole.listdir(streams=True, storages=True)):
            lines.append(entry_line(ole, parts, ole.direntries[ole._find(parts)]))
    return lines


def workbook(path):
    try:
        book = xlrd.open_workbook(path, logfile=io.StringIO())
    except Exception as error:  # the refusal itself is what is compared
        return ("refused", type(error).__name__, str(error))
    return ("read", [(sheet.name, [[(c.ctype, c.value) for c in sheet.row(r)]
                                   for r in range(sheet.nrows)]) for sheet in book.sheets()])


def stream(path, name, expected_path):
    problems = []
    with open(expected_path, "rb") as f:
        expected = f.read()
    with olefile.OleFileIO(path, raise_defects=olefile.DEFECT_POTENTIAL) as ole:
        if ole.openstream(name).read() != expected:
            problems.append("olefile reads other bytes in %r" % name)
    log = io.StringIO()
    with open(path, "rb") as f:
        data = xlrd.compdoc.CompDoc(f.read(), logfile=log).get_named_stream(name)
    if data != expected:
        problems.append("xlrd's compdoc reads %d other bytes in %r" % (len(data or b""), name))
    if log.getvalue():
        problems.append("xlrd's compdoc warns: " + log.getvalue().strip())
    return problems


def main(args):
    options = args[:args.index("--")] if "--" in args else None
    operands = args[len(options) + 1:] if options is not None else []
    if options in (["list"], ["list", "--strict"]) and len(operands) == 2:
        with open(operands[1], "w") as out:
            out.write("\n".join(listing(operands[0], strict=len(options) == 2)) + "\n")
        return 0
    if options == ["xlrd"] and len(operands) == 2:
        copy, original = workbook(operands[1]), workbook(operands[0])
        if copy != original:
            print("xlrd reads the copy as %.300r,\nthe original as %.300r" % (copy, original))
            return 1
        return 0
    if options == ["stream"] and len(operands) == 3:
        problems = stream(*operands)
        for problem in problems:
            print(problem)
        return 1 if problems else 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
