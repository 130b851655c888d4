#!/usr/bin/python3
"""Compares a copy of a BIFF8 workbook with its original through independent readers.

usage: xls_compare.py ORIGINAL COPY --written SHEET [--cells JSON_FILE]
                      [--dropped STREAM ...] [--no-ssconvert] [--verbose]

The copy may differ from the original only in the cells of the written sheet:
- container (olefile): the same entries, every stream but the Workbook stream
  byte for byte equal, the same CLSIDs; a stream named with --dropped may be
  missing from the copy;
- Workbook stream: every other sheet's substream byte for byte equal once its
  INDEX positions are moved by the distance its BOF moved; the globals differ
  only in BOUNDSHEET offsets, SST, EXTSST and RECALCID (and DSF when a stream
  was dropped); the written sheet differs only in its cell table, INDEX and
  DIMENSIONS;
- xlrd: sheets, visibility, defined names, XF/FORMAT/FONT counts, merged cells
  and every cell's type, value and XF equal, but for the cells of the JSON
  file (a map "B12" -> {"t": "text"|"number", "v": ...}), which must hold the
  written value and keep the XF they had;
- ssconvert: converting the copy gives no warning that the original does not.

Prints each difference; --verbose also lists the differences that are allowed.
Exit status: 0 equal as above (and silent), 1 differences found, 2 a file
cannot be checked or bad usage.
"""

import argparse
import collections
import difflib
import json
import os
import re
import struct
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
sys.path.insert(1, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "testing"))  # checks.py
import checks  # noqa: E402
import xls_records as x  # noqa: E402
from xls_records import cell_name, record_name

MAX_LINES_PER_PART = 20


# -- container --------------------------------------------------------------


def compare_container(orig, copy, wb_entry, dropped, report):
    # The workbook stream is found by its name in any case, as readers find
    # it; the copy may spell it "Workbook".
    def key(e):
        return ("Workbook",) if len(e) == 1 and e[0].lower() == "workbook" else tuple(e)

    def entries(ole):
        return {key(e): ole.get_type(e) for e in ole.listdir(streams=True, storages=True)}

    a, b = entries(orig), entries(copy)
    for e in sorted(set(a) - set(b)):
        if "/".join(e) in dropped:
            report.note("container", "stream '%s' left out of the copy" % "/".join(e))
        else:
            report.fault("container", "'%s' is missing from the copy" % "/".join(e))
    for e in sorted(set(b) - set(a)):
        report.fault("container", "'%s' is new in the copy" % "/".join(e))
    for name in dropped:
        if tuple(name.split("/")) in b:
            report.fault("container", "'%s' was to be left out but is in the copy" % name)
    if orig.root.clsid != copy.root.clsid:
        report.fault("container", "root CLSID %s, copy %s" % (orig.root.clsid, copy.root.clsid))
    for e in sorted(set(a) & set(b)):
        path = "/".join(e)
        if a[e] != b[e]:
            report.fault("container", "'%s' changed from storage to stream or back" % path)
            continue
        if orig.getclsid(list(e)) != copy.getclsid(list(e)):
            report.fault("container", "'%s' CLSID %s, copy %s" %
                         (path, orig.getclsid(list(e)), copy.getclsid(list(e))))
        if a[e] == 2 and e != key(wb_entry):  # a stream
            da = orig.openstream(list(e)).read()
            db = copy.openstream(list(e)).read()
            if da != db:
                report.fault("container", "stream '%s' differs (%d bytes, copy %d)" %
                             (path, len(da), len(db)))


# -- Workbook stream --------------------------------------------------------


def record_groups(records, start, stop):
    """Records from start to stop as groups of a record and its CONTINUE records."""
    groups = []
    for i in range(start, stop):
        if records[i].type == x.CONTINUE and groups:
            groups[-1].append(records[i])
        else:
            groups.append([records[i]])
    return groups


def group_key(group):
    head = group[0]
    data = head.data[4:] if head.type == x.BOUNDSHEET else head.data
    return (head.type, data, tuple(r.data for r in group[1:]))


def compare_globals(a, b, dropped, report):
    allowed = {x.SST, x.EXTSST, x.RECALCID}
    if dropped:
        allowed.add(x.DSF)
    ga = record_groups(a.records, 0, a.globals_stop)
    gb = record_groups(b.records, 0, b.globals_stop)
    ka = [group_key(g) for g in ga]
    kb = [group_key(g) for g in gb]
    matcher = difflib.SequenceMatcher(None, ka, kb, autojunk=False)
    for op, i1, i2, j1, j2 in matcher.get_opcodes():
        if op == "equal":
            continue
        for g in ga[i1:i2]:
            head = g[0]
            (report.note if head.type in allowed else report.fault)(
                "globals", "%s at 0x%X of the original %s" %
                (record_name(head.type), head.pos, "changed" if op == "replace" else "removed"))
        for g in gb[j1:j2]:
            head = g[0]
            (report.note if head.type in allowed else report.fault)(
                "globals", "%s at 0x%X of the copy %s" %
                (record_name(head.type), head.pos, "is new" if op == "replace" else "added"))
    if len(a.sheets) == len(b.sheets):
        for sa, sb in zip(a.sheets, b.sheets):
            if sa.pos != sb.pos:
                report.note("globals", "%s offset 0x%X -> 0x%X" % (sa.label(), sa.pos, sb.pos))


def shifted_index(rec, delta):
    """INDEX data with its stream positions (ibXF and every rgibRw) moved by delta."""
    d = bytearray(rec.data)
    if len(d) >= 16:
        for off in range(12, len(d) - 3, 4):
            value = struct.unpack_from("<I", d, off)[0]
            struct.pack_into("<I", d, off, (value + delta) & 0xFFFFFFFF)
    return bytes(d)


def compare_moved_sheet(a, b, sa, sb, report):
    """A sheet that was not written: equal record for record, INDEX moved along."""
    part = sa.label()
    delta = sb.pos - sa.pos
    ra = a.records[sa.start:sa.stop]
    rb = b.records[sb.start:sb.stop]
    faults = 0
    if len(ra) != len(rb):
        report.fault(part, "%d records, copy %d" % (len(ra), len(rb)))
        faults += 1
    for p, q in zip(ra, rb):
        if faults >= MAX_LINES_PER_PART:
            report.fault(part, "(further differences not listed)")
            return
        if p.type != q.type:
            report.fault(part, "%s at 0x%X became %s at 0x%X" %
                         (record_name(p.type), p.pos, record_name(q.type), q.pos))
            faults += 1
            if len(ra) != len(rb):
                return  # the rest would only repeat the misalignment
        elif p.type == x.INDEX:
            if shifted_index(p, delta) != q.data:
                report.fault(part, "INDEX at 0x%X does not hold the original's positions moved "
                             "by %+d" % (q.pos, delta))
                faults += 1
        elif p.data != q.data:
            report.fault(part, "%s at 0x%X (copy 0x%X) differs" % (record_name(p.type), p.pos, q.pos))
            faults += 1


def sheet_outline(wb, sheet):
    """The written sheet's records with its cell table folded into one item,
    and which of INDEX and DIMENSIONS it has: those are rebuilt with the cells
    (and INDEX may be new where the original writer left it out)."""
    recs = wb.records
    present = set()
    top = set(x.top_level(recs, sheet.start, sheet.stop))
    items = []
    folded = False
    for i in range(sheet.start, sheet.stop):
        r = recs[i]
        if i in top and r.type in x.CELL_TABLE_TYPES:
            if not folded:
                items.append(("cell table",))
                folded = True
        elif i in top and r.type in (x.INDEX, x.DIMENSIONS):
            present.add(r.type)
        elif r.type == x.CONTINUE and i - 1 in top and recs[i - 1].type in x.CELL_TABLE_TYPES:
            continue
        else:
            items.append((r.type, r.data, r.pos))
    return items, present


def compare_written_sheet(a, b, sa, sb, report):
    part = sa.label() + " (written)"
    oa, present_a = sheet_outline(a, sa)
    ob, present_b = sheet_outline(b, sb)
    for rtype in sorted(present_a - present_b):
        report.fault(part, "%s dropped" % record_name(rtype))
    if ("cell table",) not in oa:
        ob = [i for i in ob if i != ("cell table",)]
    ka = [i[:2] for i in oa]
    kb = [i[:2] for i in ob]
    matcher = difflib.SequenceMatcher(None, ka, kb, autojunk=False)
    shown = 0
    for op, i1, i2, j1, j2 in matcher.get_opcodes():
        if op == "equal":
            continue
        for item in oa[i1:i2]:
            shown += 1
            if shown <= MAX_LINES_PER_PART:
                report.fault(part, "%s of the original %s" % (describe(item), "changed" if
                                                              op == "replace" else "removed"))
        for item in ob[j1:j2]:
            shown += 1
            if shown <= MAX_LINES_PER_PART:
                report.fault(part, "%s of the copy %s" % (describe(item), "is new" if
                                                          op == "replace" else "added"))


def describe(item):
    if len(item) == 1:
        return item[0]
    return "%s at 0x%X" % (record_name(item[0]), item[2])


def substreams(wb):
    """Start and stop indexes of every substream after the globals."""
    out = []
    i = wb.globals_stop
    while i < len(wb.records):
        if wb.records[i].type != x.BOF:
            return out, i
        stop = x.substream_end(wb.records, i)
        out.append((i, stop))
        i = stop
    return out, i


def compare_stream(a, b, written, dropped, report):
    compare_globals(a, b, dropped, report)
    if len(a.sheets) != len(b.sheets):
        report.fault("stream", "%d sheets, copy %d" % (len(a.sheets), len(b.sheets)))
        return
    for sa, sb in zip(a.sheets, b.sheets):
        if sa.start is None:
            report.fault("stream", "%s: the original's BOUNDSHEET offset is bad" % sa.label())
        elif sb.start is None:
            report.fault("stream", "%s: the copy's BOUNDSHEET offset 0x%X is not a BOF" %
                         (sb.label(), sb.pos))
        elif sa.name.casefold() == written.casefold():
            compare_written_sheet(a, b, sa, sb, report)
        else:
            compare_moved_sheet(a, b, sa, sb, report)
    # Substreams no BOUNDSHEET points at, and bytes after the last one, stay as they were.
    listed_a = {s.start for s in a.sheets}
    listed_b = {s.start for s in b.sheets}
    subs_a, tail_a = substreams(a)
    subs_b, tail_b = substreams(b)
    rest_a = [a.data[a.records[i].pos:a.records[j - 1].end] for i, j in subs_a if i not in listed_a]
    rest_b = [b.data[b.records[i].pos:b.records[j - 1].end] for i, j in subs_b if i not in listed_b]
    if rest_a != rest_b:
        report.fault("stream", "substreams no sheet points at differ (%d, copy %d)" %
                     (len(rest_a), len(rest_b)))
    end_a = a.records[tail_a].pos if tail_a < len(a.records) else len(a.data)
    end_b = b.records[tail_b].pos if tail_b < len(b.records) else len(b.data)
    if a.data[end_a:] != b.data[end_b:]:
        report.fault("stream", "the bytes after the last substream differ")


# -- xlrd -------------------------------------------------------------------


def open_xlrd(path):
    import xlrd

    try:
        return xlrd.open_workbook(path, formatting_info=True, on_demand=False,
                                  logfile=open(os.devnull, "w"))
    except xlrd.XLRDError as e:
        raise x.Unreadable("%s: xlrd: %s" % (path, e))
    except Exception as e:  # xlrd's own CFB reader raises its own errors on corruption
        raise x.Unreadable("%s: xlrd: %s: %s" % (path, type(e).__name__, e))


def name_key(n):
    return (n.name, n.scope, n.hidden, n.func, n.vbasic, n.macro, n.complex, n.builtin,
            n.funcgroup, n.binary, n.raw_formula)


def cell_at(sheet, r, c):
    if r < sheet.nrows and c < len(sheet._cell_types[r]):
        xf = sheet._cell_xf_indexes[r][c] if sheet._cell_xf_indexes else -1
        return sheet._cell_types[r][c], sheet._cell_values[r][c], xf
    return 0, "", -1  # XL_CELL_EMPTY


TEXT, NUMBER, DATE = 1, 2, 3


def compare_cells(sa, sb, expected, part, report):
    shown = 0
    nrows = max(sa.nrows, sb.nrows)
    for r in range(nrows):
        ncols = max(len(sa._cell_types[r]) if r < sa.nrows else 0,
                    len(sb._cell_types[r]) if r < sb.nrows else 0)
        for c in range(ncols):
            if (r, c) in expected:
                continue
            ca, cb = cell_at(sa, r, c), cell_at(sb, r, c)
            if ca != cb:
                shown += 1
                if shown <= MAX_LINES_PER_PART:
                    report.fault(part, "%s was %r (type %d, XF %d), copy %r (type %d, XF %d)" %
                                 (cell_name(r, c), ca[1], ca[0], ca[2], cb[1], cb[0], cb[2]))
    for (r, c), (kind, value) in sorted(expected.items()):
        ca, cb = cell_at(sa, r, c), cell_at(sb, r, c)
        if kind == "text":
            ok = cb[0] == TEXT and cb[1] == value
        else:
            ok = cb[0] in (NUMBER, DATE) and cb[1] == value
        if not ok:
            shown += 1
            if shown <= MAX_LINES_PER_PART:
                report.fault(part, "%s should hold %s %r, holds %r (type %d)" %
                             (cell_name(r, c), kind, value, cb[1], cb[0]))
        elif ca[2] != -1 and ca[2] != cb[2]:
            report.fault(part, "%s was written with XF %d, the cell had XF %d" %
                         (cell_name(r, c), cb[2], ca[2]))
    if shown > MAX_LINES_PER_PART:
        report.fault(part, "(%d differences in all)" % shown)


def compare_xlrd(orig_path, copy_path, written, expected, report):
    a = open_xlrd(orig_path)
    part = "xlrd"
    try:
        b = open_xlrd(copy_path)
    except x.Unreadable as e:
        report.fault(part, "the copy cannot be read: %s" % e)
        return
    if a.sheet_names() != b.sheet_names():
        report.fault(part, "sheets %s, copy %s" % (a.sheet_names(), b.sheet_names()))
        return
    if written.casefold() not in [n.casefold() for n in a.sheet_names()]:
        raise x.Unreadable("%s: no sheet named '%s'" % (orig_path, written))
    for what, va, vb in (("datemode", a.datemode, b.datemode),
                         ("XF count", len(a.xf_list), len(b.xf_list)),
                         ("FORMAT count", len(a.format_map), len(b.format_map)),
                         ("FONT count", len(a.font_list), len(b.font_list))):
        if va != vb:
            report.fault(part, "%s %s, copy %s" % (what, va, vb))
    na = [name_key(n) for n in a.name_obj_list]
    nb = [name_key(n) for n in b.name_obj_list]
    if na != nb:
        report.fault(part, "defined names differ: %s" %
                     sorted({k[0] for k in set(na) ^ set(nb)}))
    for sa, sb in zip(a.sheets(), b.sheets()):
        label = "xlrd sheet '%s'" % sa.name
        if sa.visibility != sb.visibility:
            report.fault(label, "visibility %d, copy %d" % (sa.visibility, sb.visibility))
        if sorted(sa.merged_cells) != sorted(sb.merged_cells):
            report.fault(label, "merged cells %s, copy %s" %
                         (sorted(sa.merged_cells), sorted(sb.merged_cells)))
        is_written = sa.name.casefold() == written.casefold()
        compare_cells(sa, sb, expected if is_written else {}, label, report)


def load_expected(path):
    """The JSON map of written cells: "B12" -> {"t": "text"|"number", "v": value}."""
    try:
        with open(path, encoding="utf-8") as f:
            raw = json.load(f)
    except (OSError, ValueError) as e:
        raise x.Unreadable("%s: cannot read the cells: %s" % (path, e))
    if not isinstance(raw, dict):
        raise x.Unreadable("%s: expected a JSON object of cells" % path)
    cells = {}
    for key, cell in raw.items():
        m = re.fullmatch(r"([A-Z]{1,3})([1-9][0-9]*)", key)
        if not m or not isinstance(cell, dict) or cell.get("t") not in ("text", "number"):
            raise x.Unreadable("%s: bad cell %r: %r" % (path, key, cell))
        col = 0
        for ch in m.group(1):
            col = col * 26 + ord(ch) - 64
        value = cell.get("v")
        if cell["t"] == "text" and not isinstance(value, str) or \
                cell["t"] == "number" and (isinstance(value, bool) or
                                           not isinstance(value, (int, float))):
            raise x.Unreadable("%s: cell %s: value %r is not a %s" % (path, key, value, cell["t"]))
        cells[(int(m.group(2)) - 1, col - 1)] = (cell["t"], float(value) if cell["t"] == "number"
                                                 else value)
    return cells


# -- ssconvert --------------------------------------------------------------


def ssconvert_warnings(path, folder, tag):
    out = os.path.join(folder, tag + ".gnumeric")
    done = subprocess.run(["ssconvert", "--", path, out], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=checks.ssconvert_env(folder, c_locale=False), timeout=600)
    return checks.ssconvert_lines(done.stdout + done.stderr, path, done.returncode)


def compare_ssconvert(orig_path, copy_path, report):
    with tempfile.TemporaryDirectory(prefix="xls-compare-") as folder:
        a = collections.Counter(ssconvert_warnings(orig_path, folder, "original"))
        b = collections.Counter(ssconvert_warnings(copy_path, folder, "copy"))
    for line in sorted((b - a).elements()):
        report.fault("ssconvert", line)


# -- main -------------------------------------------------------------------


def compare(args, report):
    expected = load_expected(args.cells) if args.cells else {}
    orig = x.open_compound_file(args.original)
    copy = x.open_compound_file(args.copy)
    entry_a = x.workbook_stream_name(orig, args.original)
    entry_b = x.workbook_stream_name(copy, args.copy)
    compare_container(orig, copy, entry_a, set(args.dropped), report)
    a = x.Workbook(orig.openstream(entry_a).read())
    try:
        b = x.Workbook(copy.openstream(entry_b).read())
    except x.Unreadable as e:
        report.fault("stream", "copy: %s" % e)
        return
    if a.encrypted:
        raise x.Unreadable("%s: workbook is encrypted (%s): contents not compared" %
                           (args.original, a.encrypted))
    if not any(s.name.casefold() == args.written.casefold() for s in a.sheets):
        raise x.Unreadable("%s: no sheet named '%s'" % (args.original, args.written))
    compare_stream(a, b, args.written, set(args.dropped), report)
    del a, b  # the records of a large workbook take more memory than xlrd's cells
    orig.close()
    copy.close()
    compare_xlrd(args.original, args.copy, args.written, expected, report)
    if not args.no_ssconvert:
        compare_ssconvert(args.original, args.copy, report)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("original")
    parser.add_argument("copy")
    parser.add_argument("--written", required=True, metavar="SHEET",
                        help="the sheet whose cells the copy rewrote")
    parser.add_argument("--cells", metavar="JSON_FILE", help="the cells written and their values")
    parser.add_argument("--dropped", action="append", default=[], metavar="STREAM",
                        help="a stream the copy may leave out, such as Book (repeatable)")
    parser.add_argument("--no-ssconvert", action="store_true",
                        help="skip the conversion by ssconvert")
    parser.add_argument("--verbose", action="store_true",
                        help="also list the differences that are allowed")
    args = parser.parse_args(argv)
    # Its comparisons cap their own lines (MAX_LINES_PER_PART), each in its way.
    return checks.compare_status(compare, args, checks.Report(args.verbose, most=None))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
