#!/usr/bin/python3
"""Reads compound files with readers we did not write: python3-olefile and xlrd.

  cfb_check.py list [--strict] -- FILE OUT
      Writes to OUT the sector size, then one line per entry, sorted by path:
      PATH<TAB>KIND<TAB>CLSID<TAB>MTIME<TAB>SIZE<TAB>CRC32, where the root's
      path is empty, control characters in names are written \\xNN, CLSID
      is a storage's (streams have none), MTIME is microseconds since 1970
      (or - for none, or one past any date), and SIZE and CRC32 (8 hex digits) are a
      stream's (or -). --strict fails on any defect olefile finds.
  cfb_check.py xlrd -- ORIGINAL COPY
      xlrd reads both alike: the same sheets and cells, or the same refusal.
  cfb_check.py stream -- FILE NAME EXPECTED
      Stream NAME of FILE holds exactly the bytes of file EXPECTED, as read by
      olefile and by xlrd's own compound file reader, which must not warn.
  cfb_check.py copy [--removed NAME]... -- ORIGINAL COPY NAME EXPECTED
      COPY is ORIGINAL with stream NAME holding the bytes of file EXPECTED
      and the streams named --removed left out: olefile reads it without a
      defect as the same entries, every other stream byte for byte; and,
      read with a parser of its own here, every byte of ORIGINAL outside the
      header, the allocation tables, the directory and NAME's sectors (in
      either file) is the same in COPY, whose bytes past ORIGINAL's end all
      belong to those or to the mini stream.

Prints nothing when all holds; exits 1 with what differs, 2 on a usage error.
"""
import datetime
import io
import struct
import sys
import zlib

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
        "-" if data is None else "%08x" % zlib.crc32(data)])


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


def raw_layout(data):
    """The byte ranges of a compound file's structures, parsed here: a dict
    of "tables" (header, allocation tables, directory), "mini" (the mini
    stream's sectors) and, by upper-case name, each stream's sectors."""
    size = 1 << struct.unpack_from("<H", data, 0x1E)[0]
    start = max(512, size)
    offset = lambda s: start + s * size
    nfat, dir_start, _, _, mini_fat_start, _, difat_start, ndifat = struct.unpack_from(
        "<8I", data, 0x2C)
    fat_ids = list(struct.unpack_from("<109I", data, 0x4C))[:nfat]
    difat, sector = [], difat_start
    for _ in range(ndifat):
        difat.append(sector)
        slots = struct.unpack_from("<%dI" % (size // 4), data, offset(sector))
        fat_ids += slots[:-1]
        sector = slots[-1]
    fat_ids = fat_ids[:nfat]
    fat = []
    for s in fat_ids:
        fat += struct.unpack_from("<%dI" % (size // 4), data, offset(s))

    def chain(first):
        out = []
        while first < len(fat) and len(out) <= len(fat):
            out.append(first)
            first = fat[first]
        return out

    directory = chain(dir_start)
    mini_fat_sectors = chain(mini_fat_start)
    mini_fat = []
    for s in mini_fat_sectors:
        mini_fat += struct.unpack_from("<%dI" % (size // 4), data, offset(s))
    tables = [(0, 512)] + [(offset(s), size) for s in fat_ids + difat + directory +
                           mini_fat_sectors]
    entries = []
    for s in directory:
        for e in range(size // 128):
            at = offset(s) + 128 * e
            name_bytes = struct.unpack_from("<H", data, at + 0x40)[0]
            name = data[at:at + max(name_bytes - 2, 0)].decode("utf-16-le", "replace")
            entries.append((name, data[at + 0x42], struct.unpack_from("<I", data, at + 0x74)[0],
                            struct.unpack_from("<I", data, at + 0x78)[0]))
    mini_stream = chain(entries[0][2])
    result = {"tables": tables, "mini": [(offset(s), size) for s in mini_stream]}
    for name, kind, first, length in entries[1:]:
        if kind != 2:
            continue
        if length < 4096:
            ranges, mini = [], first
            for _ in range((length + 63) // 64):
                at = mini * 64
                ranges.append((offset(mini_stream[at // size]) + at % size, 64))
                mini = mini_fat[mini]
        else:
            ranges = [(offset(s), size) for s in chain(first)[:(length + size - 1) // size]]
        result[name.upper()] = ranges
    return result


def copy_problems(original_path, copy_path, name, expected_path, removed):
    problems = []
    with open(original_path, "rb") as f:
        original = f.read()
    with open(copy_path, "rb") as f:
        copy = f.read()
    with open(expected_path, "rb") as f:
        expected = f.read()
    with olefile.OleFileIO(original_path) as old, \
            olefile.OleFileIO(copy_path, raise_defects=olefile.DEFECT_POTENTIAL) as new:
        gone = {r.upper() for r in removed}
        old_names = [p for p in old.listdir(streams=True, storages=True)
                     if "/".join(p).upper() not in gone]
        if sorted("/".join(p).upper() for p in old_names) != sorted(
                "/".join(p).upper() for p in new.listdir(streams=True, storages=True)):
            problems.append("olefile lists other entries in the copy")
        for path in old_names:
            if old.get_type(path) != olefile.STGTY_STREAM:
                continue
            want = expected if "/".join(path).upper() == name.upper() else old.openstream(
                path).read()
            if new.openstream(path).read() != want:
                problems.append("olefile reads other bytes in %r" % "/".join(path))
    allowed = bytearray(max(len(original), len(copy)))
    old_layout, new_layout = raw_layout(original), raw_layout(copy)
    for layout in (old_layout, new_layout):
        for at, length in layout["tables"] + layout.get(name.upper(), []):
            allowed[at:at + length] = b"\1" * length
    for at, length in new_layout["mini"]:
        if at >= len(original):
            allowed[at:at + length] = b"\1" * length
    for at in range(len(copy)):
        if not allowed[at] and (at >= len(original) or original[at] != copy[at]):
            problems.append("byte %d of the copy differs from the original's" % at)
            break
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
    if options and options[0] == "copy" and len(operands) == 4:
        removed = [options[i + 1] for i in range(1, len(options) - 1) if options[i] == "--removed"]
        problems = copy_problems(*operands, removed)
        for problem in problems:
            print(problem)
        return 1 if problems else 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
