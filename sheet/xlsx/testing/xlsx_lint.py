#!/usr/bin/python3
"""Checks that the parts of an .xlsx/.xlsm package interlock.

usage: xlsx_lint.py [--sheet=NAME ...] -- WORKBOOK

- zip: no two entries with one name (part names ignore case), every entry's
  CRC good, its local header agreeing with the central directory, no two
  entries overlapping;
- every .xml and .rels part well-formed, without a DOCTYPE, and every prefix
  an mc:Ignorable names declared where it is used;
- [Content_Types].xml gives every part a type (a Default for its extension
  or an Override for its name), no Override names a missing part, and the
  workbook, worksheet, shared strings, styles and calcChain parts have their
  own types;
- every relationship that is not external points at a part that exists;
- xl/workbook.xml: its children in schema order;
- each worksheet (only those named with --sheet, if any): its children in
  schema order, rows strictly ascending, each row's cells strictly ascending
  and in that row, inside the row's spans and the sheet's <dimension>; cell
  types and values valid, shared string and style indexes in range, inline
  strings with <is> and without <v>, every shared formula member with a
  master whose ref covers it;
- xl/calcChain.xml: not empty, and every entry names a formula cell (a cell
  with an <f>, shared members included) of the sheet its i gives (the
  sheetId of a <sheet> in the workbook, not its position; an entry without
  i is on the previous entry's sheet),
  each cell once. Formula cells that the chain leaves out are no fault: Excel
  adds them as it calculates, while a listed cell without a formula makes it
  repair the file.

Prints one line per fault. Exit status: 0 clean (and silent), 1 faults found,
2 the file cannot be checked (not a zip, Strict OOXML, no such sheet) or bad
usage.
"""

import argparse
import os
import re
import struct
import sys
import zipfile
import zlib

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
sys.path.insert(1, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "testing"))  # checks.py
import checks  # noqa: E402
import xlsx_parts as x  # noqa: E402
from xlsx_parts import q  # noqa: E402

IGNORABLE = "{http://schemas.openxmlformats.org/markup-compatibility/2006}Ignorable"
UNREAD = object()  # a part that is there but could not be read

WORKSHEET_ORDER = [
    "sheetPr", "dimension", "sheetViews", "sheetFormatPr", "cols", "sheetData",
    "sheetCalcPr", "sheetProtection", "protectedRanges", "scenarios", "autoFilter",
    "sortState", "dataConsolidate", "customSheetViews", "mergeCells", "phoneticPr",
    "conditionalFormatting", "dataValidations", "hyperlinks", "printOptions", "pageMargins",
    "pageSetup", "headerFooter", "rowBreaks", "colBreaks", "customProperties", "cellWatches",
    "ignoredErrors", "smartTags", "drawing", "legacyDrawing", "legacyDrawingHF", "drawingHF",
    "picture", "oleObjects", "controls", "webPublishItems", "tableParts", "extLst",
]
WORKSHEET_REPEATS = {"cols", "conditionalFormatting"}

WORKBOOK_ORDER = [
    "fileVersion", "fileSharing", "workbookPr", "workbookProtection", "bookViews", "sheets",
    "functionGroups", "externalReferences", "definedNames", "calcPr", "oleSize",
    "customWorkbookViews", "pivotCaches", "smartTagPr", "smartTagTypes", "webPublishing",
    "fileRecoveryPr", "webPublishObjects", "extLst",
]

CELL_CHILD_ORDER = ["f", "v", "is", "extLst"]
CELL_TYPES = {"s", "str", "inlineStr", "b", "e", "n", "d"}
ERRORS = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A", "#GETTING_DATA"}
ISO_DATE = re.compile(r"\d{4}-\d\d-\d\d(T\d\d:\d\d(:\d\d(\.\d+)?)?(Z|[+-]\d\d:\d\d)?)?|"
                      r"\d\d:\d\d(:\d\d(\.\d+)?)?")

SPREADSHEETML = "application/vnd.openxmlformats-officedocument.spreadsheetml."
# The content types a part reached by a workbook relationship of this kind may have.
OWN_TYPES = {
    x.WORKSHEET: {SPREADSHEETML + "worksheet+xml"},
    x.SHARED_STRINGS: {SPREADSHEETML + "sharedStrings+xml"},
    x.STYLES: {SPREADSHEETML + "styles+xml"},
    x.CALC_CHAIN: {SPREADSHEETML + "calcChain+xml"},
}
WORKBOOK_TYPES = {SPREADSHEETML + "sheet.main+xml", SPREADSHEETML + "template.main+xml",
                  "application/vnd.ms-excel.sheet.macroEnabled.main+xml",
                  "application/vnd.ms-excel.template.macroEnabled.main+xml"}


# -- zip --------------------------------------------------------------------


def check_zip(pkg, faults):
    seen = {}
    for info in pkg.infos:
        key = info.filename.lower()
        if key in seen:
            faults.add("zip", "two entries named '%s'%s" % (
                info.filename, "" if seen[key] == info.filename else " and '%s'" % seen[key]))
        seen[key] = info.filename
    spans = []
    with open(pkg.path, "rb") as f:
        for info in pkg.infos:
            f.seek(info.header_offset)
            head = f.read(30)
            if len(head) < 30 or head[:4] != b"PK\x03\x04":
                faults.add("zip", "'%s': no local header at offset %d" %
                           (info.filename, info.header_offset))
                continue
            (flags, method, _, _, crc, csize, usize, name_len,
             extra_len) = struct.unpack_from("<HHHHIIIHH", head, 6)
            name = f.read(name_len)
            if name.decode("utf-8" if flags & 0x800 else "cp437", "replace") != info.filename:
                faults.add("zip", "'%s': the local header names it '%s'" %
                           (info.filename, name.decode("utf-8", "replace")))
            if method != info.compress_type:
                faults.add("zip", "'%s': method %d in the local header, %d in the directory" %
                           (info.filename, method, info.compress_type))
            if not flags & 0x08 and (crc, csize, usize) != (info.CRC, info.compress_size,
                                                            info.file_size):
                faults.add("zip", "'%s': CRC and sizes %08X/%d/%d in the local header, "
                           "%08X/%d/%d in the directory" %
                           (info.filename, crc, csize, usize, info.CRC, info.compress_size,
                            info.file_size))
            start = info.header_offset
            spans.append((start, start + len(pkg.raw_entry(info)), info.filename))
    spans.sort()
    for (s1, e1, n1), (s2, _, n2) in zip(spans, spans[1:]):
        if s2 < e1:
            faults.add("zip", "'%s' overlaps '%s'" % (n2, n1))
    if spans and spans[-1][1] > pkg.zip.start_dir:
        faults.add("zip", "'%s' runs into the central directory" % spans[-1][2])
    for info in pkg.infos:
        try:
            with pkg.zip.open(info) as entry:
                while entry.read(1 << 20):
                    pass
        except (zipfile.BadZipFile, zlib.error, EOFError, OSError, NotImplementedError) as e:
            faults.add("zip", "'%s' cannot be read: %s" % (info.filename, e))


def parse_parts(pkg, faults):
    """Parses every XML part; returns the names of those that are sound."""
    sound = set()
    for name in pkg.parts():
        if x.is_xml_part(name) or name == x.CONTENT_TYPES:
            try:
                pkg.xml(name)
                sound.add(name)
            except x.Broken as e:
                faults.add(name, str(e).split(": ", 1)[1])
                continue
            if b"Ignorable" in pkg.read(name):
                check_ignorable(pkg, name, faults)
    return sound


def check_ignorable(pkg, name, faults):
    """A prefix that mc:Ignorable names must be declared, though nothing else
    may use it: a writer that drops such a declaration as unused makes Excel
    refuse the part."""
    root, decls = x.parse_tree(pkg.read(name), name)
    stack = [(root, frozenset())]
    while stack:
        e, scope = stack.pop()
        if decls.get(e):
            scope = scope | {prefix for prefix, _ in decls[e]}
        for prefix in (e.get(IGNORABLE) or "").split():
            if prefix not in scope:
                faults.add(name, "<%s> mc:Ignorable names '%s', which is not declared" %
                           (x.tag(e)[1], prefix))
        stack.extend((child, scope) for child in e)


# -- content types and relationships ---------------------------------------


def content_types(pkg, faults):
    """part name (lower case, no "/") -> content type, for every part."""
    if pkg.find(x.CONTENT_TYPES) is None:
        faults.add(x.CONTENT_TYPES, "missing")
        return {}
    root = pkg.xml(x.CONTENT_TYPES)
    if root.tag != q("Types", x.CT_NS):
        faults.add(x.CONTENT_TYPES, "the root is <%s>, not <Types>" % x.tag(root)[1])
        return {}
    defaults, overrides = {}, {}
    for e in root:
        if e.tag == q("Default", x.CT_NS):
            ext = (e.get("Extension") or "").lower()
            if ext in defaults:
                faults.add(x.CONTENT_TYPES, "two Defaults for extension '%s'" % ext)
            defaults[ext] = e.get("ContentType")
        elif e.tag == q("Override", x.CT_NS):
            name = e.get("PartName") or ""
            if not name.startswith("/"):
                faults.add(x.CONTENT_TYPES, "Override PartName '%s' does not start with '/'" % name)
            key = name.lstrip("/").lower()
            if key in overrides:
                faults.add(x.CONTENT_TYPES, "two Overrides for '%s'" % name)
            overrides[key] = e.get("ContentType")
            if pkg.find(key) is None:
                faults.add(x.CONTENT_TYPES, "Override names '%s', which is not in the package" %
                           name)
    types = {}
    for name in pkg.parts():
        if name == x.CONTENT_TYPES:
            continue
        key = name.lower()
        ext = key.rsplit(".", 1)[1] if "." in key.rsplit("/", 1)[-1] else ""
        found = overrides.get(key, defaults.get(ext))
        if found is None:
            faults.add(x.CONTENT_TYPES, "no content type for '%s'" % name)
        else:
            types[key] = found
    return types


def check_relationships(pkg, sound, faults):
    for name in pkg.parts():
        source = x.rels_source(name)
        if source is None or name not in sound:
            continue
        if source and pkg.find(source) is None:
            faults.add(name, "holds the relationships of '%s', which is not in the package" %
                       source)
        root = pkg.xml(name)
        if root.tag != q("Relationships", x.PKG_REL_NS):
            faults.add(name, "the root is <%s>, not <Relationships>" % x.tag(root)[1])
            continue
        ids = set()
        for rel in pkg.rels(source):
            if not rel.id or not rel.type or not rel.element.get("Target"):
                faults.add(name, "a relationship without Id, Type or Target")
                continue
            if rel.id in ids:
                faults.add(name, "two relationships with Id '%s'" % rel.id)
            ids.add(rel.id)
            if rel.external:
                continue
            if rel.part is None:
                faults.add(name, "%s: target '%s' is outside the package" % (rel.id, rel.target))
            elif pkg.find(rel.part) is None:
                faults.add(name, "%s: target '%s' points at '%s', which is not in the package" %
                           (rel.id, rel.target, rel.part))


def check_own_types(wb, types, faults):
    def check(part, allowed, what):
        found = types.get(part.lower()) if part else None
        if found is not None and found not in allowed:
            faults.add(x.CONTENT_TYPES, "%s '%s' has content type '%s'" % (what, part, found))

    check(wb.part, WORKBOOK_TYPES, "the workbook")
    for rel in wb.rels.values():
        if rel.kind in OWN_TYPES and rel.part:
            check(rel.part, OWN_TYPES[rel.kind], rel.kind)


# -- workbook and worksheets ------------------------------------------------


def check_order(part, root, order, repeats, faults):
    """Children of the main namespace in schema order; those of other
    namespaces (markup compatibility, extensions) are not placed by it."""
    rank = {name: n for n, name in enumerate(order)}
    last, last_name = -1, None
    for child in root:
        ns, local = x.tag(child)
        if ns != x.MAIN:
            continue
        if local not in rank:
            faults.add(part, "unknown element <%s>" % local)
            continue
        if rank[local] < last:
            faults.add(part, "<%s> after <%s> (out of schema order)" % (local, last_name))
        elif rank[local] == last and local not in repeats:
            faults.add(part, "a second <%s>" % local)
        else:
            last, last_name = rank[local], local


class SheetScan:
    """What one pass over a worksheet found: its faults and its cells."""

    def __init__(self, part):
        self.part = part
        self.faults = x.Faults()
        self.cells = set()  # (row, col)
        self.formulas = set()  # (row, col) of cells with <f>

    def fault(self, text):
        self.faults.add(self.part, text)


def parse_spans(text):
    spans = []
    for token in text.split():
        lo, colon, hi = token.partition(":")
        if not (colon and lo.isdigit() and hi.isdigit()) or not 1 <= int(lo) <= int(hi):
            return None
        spans.append((int(lo), int(hi)))
    return spans


def scan_worksheet(pkg, part, strings, xf_count):
    scan = SheetScan(part)
    root = pkg.xml(part)
    if x.tag(root) != (x.MAIN, "worksheet"):
        scan.fault("the root is <%s>, not <worksheet>" % x.tag(root)[1])
        return scan
    check_order(part, root, WORKSHEET_ORDER, WORKSHEET_REPEATS, scan.faults)
    if root.find(q("sheetData")) is None:
        scan.fault("no <sheetData>")
    prev_row = 0
    shared_masters = {}  # si -> (ref range, cell)
    shared_members = []  # (si, cell)
    for row, number, cells in x.sheet_rows(root):
        if number is None:
            scan.fault("row r='%s' is not a row number" % row.get("r"))
            continue
        if not 1 <= number <= x.MAX_ROW:
            scan.fault("row %d is outside the sheet" % number)
        if number <= prev_row:
            scan.fault("row %d is not after row %d (rows out of order or repeated)" %
                       (number, prev_row))
        prev_row = max(prev_row, number)
        spans = None
        if row.get("spans") is not None:
            spans = parse_spans(row.get("spans"))
            if spans is None:
                scan.fault("row %d: spans '%s' is not a list of min:max" %
                           (number, row.get("spans")))
        prev_col = 0
        for c, at in cells:
            if at is None:
                scan.fault("row %d: cell r='%s' is not a cell reference" % (number, c.get("r")))
                continue
            name = x.cell_name(*at)
            if at[0] != number:
                scan.fault("%s is in row %d" % (name, number))
            if at[1] <= prev_col:
                scan.fault("%s is not after %s (cells out of order or repeated)" %
                           (name, x.cell_name(number, prev_col)))
            prev_col = max(prev_col, at[1])
            if spans and not any(lo <= at[1] <= hi for lo, hi in spans):
                scan.fault("%s is outside its row's spans '%s'" % (name, row.get("spans")))
            scan.cells.add(at)
            check_cell(scan, c, name, strings, xf_count)
            f = c.find(q("f"))
            if f is not None:
                scan.formulas.add(at)
                if f.get("t") == "shared" and f.get("si") is not None:
                    if f.get("ref") is not None and (f.text or "").strip():
                        shared_masters.setdefault(f.get("si"), (x.parse_range(f.get("ref")), at))
                    else:
                        shared_members.append((f.get("si"), at))
    for si, at in shared_members:
        master = shared_masters.get(si)
        if master is None:
            scan.fault("%s: shared formula si=%s has no master cell (an <f> with ref and text)" %
                       (x.cell_name(*at), si))
        elif master[0] is not None and not x.in_range(at, master[0]):
            scan.fault("%s: outside the ref of its shared formula si=%s (master %s)" %
                       (x.cell_name(*at), si, x.cell_name(*master[1])))
    check_dimension(scan, root)
    return scan


def check_cell(scan, c, name, strings, xf_count):
    t = c.get("t") or "n"
    if t not in CELL_TYPES:
        scan.fault("%s: t='%s' is no cell type" % (name, t))
    rank = -1
    children = {}
    for child in c:
        ns, local = x.tag(child)
        if ns != x.MAIN:
            continue
        if local not in CELL_CHILD_ORDER:
            scan.fault("%s: unknown element <%s>" % (name, local))
        elif CELL_CHILD_ORDER.index(local) <= rank:
            scan.fault("%s: <%s> out of order or repeated" % (name, local))
        else:
            rank = CELL_CHILD_ORDER.index(local)
            children[local] = child
    v = children.get("v")
    value = None if v is None else (v.text or "")
    if value == "" and "f" in children:
        value = None  # a formula not yet calculated (openpyxl writes <v/> for one)
    if t == "inlineStr":
        if "is" not in children:
            scan.fault("%s: an inline string without <is>" % name)
        if v is not None:
            scan.fault("%s: an inline string with a <v>" % name)
    elif "is" in children:
        scan.fault("%s: <is> in a cell of type '%s'" % (name, t))
    if t == "s":
        if value is None:
            scan.fault("%s: a shared string cell without <v>" % name)
        elif not value.isdigit():
            scan.fault("%s: shared string index '%s' is not a number" % (name, value))
        elif strings is None:
            scan.fault("%s: a shared string, but the workbook has no shared strings part" % name)
        elif strings is not UNREAD and int(value) >= len(strings):
            scan.fault("%s: shared string %s, but there are %d" % (name, value, len(strings)))
    elif value is not None:
        if t == "n" and not x.NUMBER.fullmatch(value):
            scan.fault("%s: '%s' is not a number" % (name, value))
        elif t == "b" and value not in ("0", "1"):
            scan.fault("%s: '%s' is not a boolean (0 or 1)" % (name, value))
        elif t == "e" and value not in ERRORS:
            scan.fault("%s: '%s' is not an error value" % (name, value))
        elif t == "d" and not ISO_DATE.fullmatch(value):
            scan.fault("%s: '%s' is not an ISO 8601 date" % (name, value))
    s = c.get("s")
    if s is not None:
        if not s.isdigit():
            scan.fault("%s: style s='%s' is not a number" % (name, s))
        elif xf_count is None and int(s) > 0:
            scan.fault("%s: style %s, but the workbook has no styles part" % (name, s))
        elif xf_count not in (None, UNREAD) and int(s) >= xf_count:
            scan.fault("%s: style %s, but styles.xml has %d cellXfs" % (name, s, xf_count))


def check_dimension(scan, root):
    dim = root.find(q("dimension"))
    if dim is None:
        return
    area = x.parse_range(dim.get("ref"))
    if area is None:
        scan.fault("<dimension ref='%s'> is not a range" % dim.get("ref"))
        return
    outside = sorted(c for c in scan.cells if not x.in_range(c, area))
    if outside:
        scan.fault("%d cell%s outside <dimension ref='%s'>, first %s" %
                   (len(outside), "s" if len(outside) > 1 else "", dim.get("ref"),
                    x.cell_name(*outside[0])))


# -- calcChain ---------------------------------------------------------------


def check_calc_chain(pkg, wb, part, scans, faults):
    root = pkg.xml(part)
    entries = root.findall(q("c"))
    if not entries:
        faults.add(part, "no entries (an empty calcChain makes Excel repair the file)")
        return
    index = None
    seen = set()
    for n, c in enumerate(entries, 1):
        i = c.get("i")
        if i is not None:
            index = int(i) if i.lstrip("-").isdigit() else -1
        if index is None:
            faults.add(part, "entry %d (r='%s') has no sheet id i, nor one before it" %
                       (n, c.get("r")))
            continue
        by_id = [s for s in wb.sheets if s.sheet_id == str(index)]
        if not by_id:
            faults.add(part, "entry %d: sheet id i=%s names no sheet of the workbook" %
                       (n, i if i is not None else index))
            continue
        sheet = by_id[0]
        at = x.parse_cell(c.get("r"))
        if at is None:
            faults.add(part, "entry %d: r='%s' is not a cell reference" % (n, c.get("r")))
            continue
        where = "%s!%s" % (sheet.name, x.cell_name(*at))
        if (index, at) in seen:
            faults.add(part, "lists %s twice" % where)
        seen.add((index, at))
        scan = scans.get(sheet.part)
        if scan is None:
            continue  # not a worksheet, or a part already reported as unreadable
        if at not in scan.formulas:
            faults.add(part, "entry %d names %s, which %s" %
                       (n, where, "has no formula" if at in scan.cells else "is not in the sheet"))


# -- main -------------------------------------------------------------------


def lint(path, sheet_names):
    """Returns the fault lines; raises Unreadable when the file cannot be checked."""
    faults = x.Faults()
    pkg = x.Package(path)
    try:
        check_zip(pkg, faults)
        sound = parse_parts(pkg, faults)
        types = content_types(pkg, faults) if x.CONTENT_TYPES in sound else {}
        check_relationships(pkg, sound, faults)
        try:
            wb = x.Workbook(pkg)
        except x.Broken as e:
            faults.lines.append(str(e))
            return faults.lines
        check_own_types(wb, types, faults)
        check_order(wb.part, wb.root, WORKBOOK_ORDER, set(), faults)
        chosen = [wb.sheet(n) for n in sheet_names]
        for s in chosen:
            if s.kind != x.WORKSHEET:
                raise x.Unreadable("%s: sheet '%s' is a %s, not a worksheet" %
                                   (path, s.name, s.kind or "sheet without a relationship"))
        if not sheet_names:
            chosen = [s for s in wb.sheets if s.kind == x.WORKSHEET]
        # A malformed shared strings or styles part is reported as such; the
        # indexes into it then go unchecked.
        try:
            strings = x.shared_strings(pkg, wb)
        except x.Broken:
            strings = UNREAD
        try:
            xf_count = x.cell_xf_count(pkg, wb)
        except x.Broken:
            xf_count = UNREAD
        scans = {}
        for s in wb.sheets:
            if s.kind != x.WORKSHEET or s.part is None or s.part in scans:
                continue
            if pkg.find(s.part) is None:
                faults.add(wb.rels_part, "%s: its part '%s' is missing" % (s.label(), s.part))
            elif pkg.find(s.part) in sound:
                scans[s.part] = scan_worksheet(pkg, s.part, strings, xf_count)
        for s in chosen:
            if s.part in scans:
                faults.lines.extend(scans[s.part].faults.lines)
        chain = wb.part_of(x.CALC_CHAIN)
        if chain is not None and chain in sound:
            check_calc_chain(pkg, wb, chain, scans, faults)
    finally:
        pkg.close()
    return faults.lines


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("workbook")
    parser.add_argument("--sheet", action="append", default=[], metavar="NAME",
                        help="a worksheet whose cells are checked (repeatable; default all)")
    args = parser.parse_args(argv)
    return checks.lint_status(lint, args.workbook, args.sheet)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
