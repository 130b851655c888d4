#!/usr/bin/python3
"""Checks that an OpenDocument spreadsheet (.ods package or flat .fods) is sound.

usage: ods_lint.py [--sheet=NAME ...] [--] FILE

- zip (.ods): no two entries with one name, every entry's CRC good and its
  local header agreeing with the central directory (name, method, CRC,
  sizes), no two entries overlapping; 'mimetype' the first entry, stored,
  without an extra field, holding exactly the spreadsheet (or spreadsheet
  template) type;
- META-INF/manifest.xml: its "/" entry has the type 'mimetype' holds, it
  lists every entry of the zip (but 'mimetype', itself and other META-INF
  files) and every file it lists is in the zip;
- every XML entry (or the flat file) well-formed, without a DOCTYPE; the
  flat file's root is office:document with the spreadsheet office:mimetype;
- content.xml (or the flat file): an office:spreadsheet body; rows only in
  a table, table-rows, table-header-rows or table-row-group; in a row only
  table-cell and covered-table-cell elements; every repeat and span count a
  positive integer; no table wider than 16384 columns (its column
  definitions and each of its rows) nor longer than 1048576 rows; each
  cell's office:value-type given the value attribute it needs, a valid one
  (float, percentage, currency: office:value an xsd:double; boolean:
  office:boolean-value true or false; date: office:date-value; time:
  office:time-value), no value attribute of another type, and a
  calcext:value-type that agrees; no table-cell where a spanned cell
  reaches (the rest of its columns in its row, its columns in the rows
  below: those are covered-table-cells), and the span's own row does not
  end inside it (a row below that ends early is no fault).
  With --sheet only the named tables' cells are checked (the rest still is).

Prints one line per fault. Exit status: 0 clean (and silent), 1 faults found,
2 the file cannot be checked (neither zip nor XML, no such sheet) or bad
usage.
"""

import argparse
import os
import re
import sys
import xml.etree.ElementTree as ET
import zipfile
import zlib

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
sys.path.insert(1, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "testing"))  # checks.py
import checks  # noqa: E402
import ods_parts as o  # noqa: E402
from ods_parts import OFFICE, TABLE, q  # noqa: E402

ROW_PARENTS = {q(TABLE, n) for n in ("table", "table-rows", "table-header-rows",
                                     "table-row-group")}
ROW = q(TABLE, "table-row")
CELLS = {q(TABLE, "table-cell"), q(TABLE, "covered-table-cell")}
COVERED = q(TABLE, "covered-table-cell")
COLUMN = q(TABLE, "table-column")
COLUMN_GROUPS = {q(TABLE, n) for n in ("table-columns", "table-header-columns",
                                       "table-column-group")}
COUNTS = [q(TABLE, n) for n in ("number-rows-repeated", "number-columns-repeated",
                                "number-columns-spanned", "number-rows-spanned")]

DOUBLE = re.compile(r"[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?|[+-]?INF|NaN")
DATE = re.compile(r"-?\d{4,}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])"
                  r"(T([01]\d|2[0-3]):[0-5]\d:[0-5]\d(\.\d+)?)?(Z|[+-]\d\d:\d\d)?")
DURATION = re.compile(r"-?P(?=\d|T\d)(\d+Y)?(\d+M)?(\d+D)?(T(?=\d)(\d+H)?(\d+M)?(\d+(\.\d+)?S)?)?")
# The value attribute each value type needs, and how its text must look.
VALUE_ATTRS = {"value": DOUBLE, "boolean-value": re.compile("true|false"),
               "date-value": DATE, "time-value": DURATION, "string-value": None,
               "currency": None}
NEEDS = {"float": "value", "percentage": "value", "currency": "value",
         "boolean": "boolean-value", "date": "date-value", "time": "time-value",
         "string": None}
ALLOWS = {"float": {"value"}, "percentage": {"value"}, "currency": {"value", "currency"},
          "boolean": {"boolean-value"}, "date": {"date-value"}, "time": {"time-value"},
          "string": {"string-value"}}


# -- zip --------------------------------------------------------------------


def check_zip(doc, faults):
    seen = set()
    for info in doc.infos:
        if info.filename in seen:
            faults.add("zip", "two entries named '%s'" % info.filename)
        seen.add(info.filename)
    spans = []
    for info in doc.infos:
        head = doc.local_header(info)
        if head is None:
            faults.add("zip", "'%s': no local header at offset %d" %
                       (info.filename, info.header_offset))
            continue
        flags, method, crc, csize, usize, name, _ = head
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
        spans.append((info.header_offset, info.header_offset + len(doc.raw_entry(info)),
                      info.filename))
    spans.sort()
    for (_, e1, n1), (s2, _, n2) in zip(spans, spans[1:]):
        if s2 < e1:
            faults.add("zip", "'%s' overlaps '%s'" % (n2, n1))
    if spans and spans[-1][1] > doc.zip.start_dir:
        faults.add("zip", "'%s' runs into the central directory" % spans[-1][2])
    for info in doc.infos:
        try:
            with doc.zip.open(info) as entry:
                while entry.read(1 << 20):
                    pass
        except (zipfile.BadZipFile, zlib.error, EOFError, OSError, NotImplementedError,
                RuntimeError) as e:
            faults.add("zip", "'%s' cannot be read: %s" % (info.filename, e))


def check_mimetype(doc, faults):
    """Returns the type 'mimetype' holds, or None."""
    if not doc.infos or doc.infos[0].filename != o.MIMETYPE:
        where = [i.filename for i in doc.infos].index(o.MIMETYPE) + 1 \
            if o.MIMETYPE in doc.names() else None
        faults.add(o.MIMETYPE, "not the first entry of the zip (%s)" %
                   ("entry %d" % where if where else "there is none"))
        if where is None:
            return None
    info = doc.zip.getinfo(o.MIMETYPE)
    if info.compress_type != zipfile.ZIP_STORED:
        faults.add(o.MIMETYPE, "compressed (method %d); it must be stored" % info.compress_type)
    head = doc.local_header(info)
    if head is not None and head[6]:
        faults.add(o.MIMETYPE, "its local header has an extra field (%d bytes)" % len(head[6]))
    if info.flag_bits & 0x01:
        faults.add(o.MIMETYPE, "encrypted")
    try:
        text = doc.read(o.MIMETYPE)
    except Exception:  # reported by check_zip
        return None
    if text.decode("latin-1") not in o.SPREADSHEET_TYPES:
        faults.add(o.MIMETYPE, "holds %r, not %r" % (text, o.SPREADSHEET.encode()))
    return text.decode("latin-1")


def check_manifest(doc, mimetype, faults):
    part = o.MANIFEST_PART
    try:
        root = ET.fromstring(doc.read(part))
    except KeyError:
        faults.add(part, "missing")
        return
    except Exception:  # not well-formed: reported as such
        return
    listed = {}
    for e in root.iter(q(o.MANIFEST, "file-entry")):
        path = e.get(q(o.MANIFEST, "full-path"))
        if path is None:
            faults.add(part, "a file-entry without manifest:full-path")
            continue
        if path in listed:
            faults.add(part, "lists '%s' twice" % path)
        listed[path] = e.get(q(o.MANIFEST, "media-type"))
    if "/" not in listed:
        faults.add(part, "no entry for the document itself (full-path '/')")
    elif mimetype is not None and listed["/"] != mimetype:
        faults.add(part, "the document's media-type is %r, 'mimetype' holds %r" %
                   (listed["/"], mimetype))
    names = set(doc.names())
    for name in doc.names():
        if name == o.MIMETYPE or name.startswith("META-INF/") or name.endswith("/"):
            continue
        if name not in listed:
            faults.add(part, "does not list '%s', which is in the zip" % name)
    for path in listed:
        if path != "/" and not path.endswith("/") and path not in names:
            faults.add(part, "lists '%s', which is not in the zip" % path)


def parse_entries(doc, faults):
    """Checks that every XML entry is well-formed."""
    for info in doc.infos:
        name = info.filename
        if not name.endswith((".xml", ".rdf")):
            continue
        try:
            data = doc.read(name)
        except Exception:  # reported by check_zip
            continue
        why = o.well_formed(data)
        if why:
            faults.add(name, why)


# -- content ----------------------------------------------------------------


class TableScan:
    """One pass over a table's rows, in order, row repeats kept as runs."""

    def __init__(self, name, part, faults):
        self.name, self.part, self.faults = name, part, faults
        self.row = 0  # the next row, from 0
        # Places spans from rows above cover: [start col, end col, end row).
        self.pending = []
        self.reported_length = False

    def fault(self, where, text):
        self.faults.add(self.part, "table '%s'%s: %s" %
                        (self.name, " " + where if where else "", text))

    def scan(self, table, check_cells):
        self.check_columns(table)
        self.walk(table, check_cells)
        if self.row > o.MAX_ROW:
            self.fault("", "%d rows, more than %d" % (self.row, o.MAX_ROW))

    def check_columns(self, table):
        total = 0

        def walk(parent):
            nonlocal total
            for e in parent:
                if e.tag == COLUMN:
                    total += o.count_attr(e.get(q(TABLE, "number-columns-repeated"))) or 1
                elif e.tag in COLUMN_GROUPS:
                    walk(e)

        walk(table)
        if total > o.MAX_COL:
            self.fault("", "its columns add up to %d, more than %d" % (total, o.MAX_COL))

    def walk(self, parent, check_cells):
        for e in parent:
            if e.tag == ROW:
                self.scan_row(e, check_cells)
            elif e.tag in ROW_PARENTS and e.tag != q(TABLE, "table"):
                self.walk(e, check_cells)

    def scan_row(self, row, check_cells):
        repeat = o.count_attr(row.get(q(TABLE, "number-rows-repeated"))) or 1
        top = self.row
        where = "row %d" % (top + 1) if repeat == 1 else "rows %d-%d" % (top + 1, top + repeat)
        # The spans from above that reach into these rows: each must cover
        # all of them or none, as the rows are the same.
        covered = []
        for c0, c1, until in self.pending:
            if until >= top + repeat:
                covered.append((c0, c1, "a merge from above"))
            elif until > top:
                self.fault(where, "repeated rows, but a merge from above ends in them "
                           "(at row %d)" % until)
        self.pending = [p for p in self.pending if p[2] > top + repeat]
        col = 0
        for e in row:
            if e.tag not in CELLS:
                self.fault(where, "<%s> in a row, where only cells may stand" % local(e.tag))
                continue
            count = o.count_attr(e.get(q(TABLE, "number-columns-repeated"))) or 1
            if check_cells:
                name = o.area_name(top, col, top + repeat, min(col + count, o.MAX_COL))
                check_cell(self, e, name)
                if e.tag != COVERED:
                    for c0, c1, why in covered:
                        if c0 < col + count and col < c1:
                            self.fault(o.cell_name(top, max(c0, col)),
                                       "a table-cell where %s covers it" % why)
                            break
                cols = o.count_attr(e.get(q(TABLE, "number-columns-spanned"))) or 1
                rows = o.count_attr(e.get(q(TABLE, "number-rows-spanned"))) or 1
                if e.tag != COVERED and (cols > 1 or rows > 1) and count <= o.MAX_COL:
                    if rows > 1 and repeat > 1:
                        self.fault(name, "a cell spanning %d rows in a row repeated %d times" %
                                   (rows, repeat))
                    for k in range(count):
                        at = col + k
                        if cols > 1:
                            covered.append((at + 1, at + cols, "the merge from %s" %
                                            o.cell_name(top, at)))
                        if rows > 1:
                            self.pending.append((at, at + cols, top + rows))
            col += count
        if col > o.MAX_COL:
            self.fault(where, "%d columns, more than %d" % (col, o.MAX_COL))
        if check_cells:
            for c0, c1, why in covered:
                if why.startswith("the merge") and c1 > col:
                    self.fault(where, "the row ends at column %s, inside %s (to %s)" %
                               (o.column_name(col - 1) if col else "-", why,
                                o.column_name(c1 - 1)))
        self.row += repeat


def local(tag):
    return tag.rsplit("}", 1)[-1]


def check_cell(scan, e, name):
    vt = e.get(q(OFFICE, "value-type"))
    present = {k for k in VALUE_ATTRS if e.get(q(OFFICE, k)) is not None}
    if vt is None:
        if present:
            scan.fault(name, "office:%s without office:value-type" % sorted(present)[0])
    elif vt not in NEEDS:
        scan.fault(name, "office:value-type '%s' is no value type" % vt)
    else:
        need = NEEDS[vt]
        if need and need not in present:
            scan.fault(name, "office:value-type '%s' without office:%s" % (vt, need))
        for k in sorted(present):
            if k not in ALLOWS[vt]:
                scan.fault(name, "office:%s on a cell of office:value-type '%s'" % (k, vt))
            elif VALUE_ATTRS[k] is not None and not VALUE_ATTRS[k].fullmatch(
                    e.get(q(OFFICE, k))):
                scan.fault(name, "office:%s '%s' is not valid" % (k, e.get(q(OFFICE, k))))
    calc = e.get(q(o.CALCEXT, "value-type"))
    if calc is not None and vt is not None and calc not in (vt, "error"):
        scan.fault(name, "calcext:value-type '%s' but office:value-type '%s'" % (calc, vt))
    for attr in COUNTS:
        value = e.get(attr)
        if value is not None and o.count_attr(value) is None:
            scan.fault(name, "%s '%s' is not a positive integer" % (local(attr), value))


def check_content(doc, sheet_names, faults):
    part = doc.content_name()
    try:
        data = doc.content()
    except o.Broken as e:
        faults.add(part, str(e).split(": ", 1)[1])
        return
    why = o.well_formed(data)
    if why:
        faults.add(part, why)
        return
    root = ET.fromstring(data)
    want = q(OFFICE, "document") if doc.flat else q(OFFICE, "document-content")
    if root.tag != want:
        faults.add(part, "the root is <%s>, not <%s>" % (local(root.tag), local(want)))
    if doc.flat and root.get(q(OFFICE, "mimetype")) not in o.SPREADSHEET_TYPES:
        faults.add(part, "office:mimetype is %r, not %r" %
                   (root.get(q(OFFICE, "mimetype")), o.SPREADSHEET))
    body = root.find(q(OFFICE, "body"))
    sheet = body.find(q(OFFICE, "spreadsheet")) if body is not None else None
    if sheet is None:
        faults.add(part, "no office:body/office:spreadsheet")
        return
    for parent in root.iter():
        for child in parent:
            if child.tag == ROW and parent.tag not in ROW_PARENTS:
                faults.add(part, "a table-row inside <%s>" % local(parent.tag))
            elif child.tag in CELLS and parent.tag != ROW:
                faults.add(part, "a %s inside <%s>" % (local(child.tag), local(parent.tag)))
        if parent.tag == ROW and ((parent.text or "").strip() or
                                  any((c.tail or "").strip() for c in parent)):
            faults.add(part, "text between the cells of a row")
        if parent.tag in (COLUMN, ROW) and any(parent.get(a) is not None and
                                               o.count_attr(parent.get(a)) is None
                                               for a in COUNTS):
            faults.add(part, "<%s> with a count that is not a positive integer: %s" %
                       (local(parent.tag), {local(a): parent.get(a) for a in COUNTS
                                            if parent.get(a) is not None}))
    tables = sheet.findall(q(TABLE, "table"))
    names = [t.get(q(TABLE, "name")) for t in tables]
    for n in sheet_names:
        if n not in names:
            raise o.Unreadable("%s: no sheet named '%s' (there are %s)" % (doc.path, n, names))
    seen = set()
    for t, name in zip(tables, names):
        if name is None:
            faults.add(part, "a table without table:name")
        elif name in seen:
            faults.add(part, "two tables named '%s'" % name)
        seen.add(name)
        TableScan(name, part, faults).scan(t, not sheet_names or name in sheet_names)
    # Tables inside cells follow the same rules.
    for t in sheet.iter(q(TABLE, "table")):
        if t not in tables:
            TableScan("%s (a sub-table)" % t.get(q(TABLE, "name"), "?"), part,
                      faults).scan(t, True)


# -- main -------------------------------------------------------------------


def lint(path, sheet_names):
    """Returns the fault lines; raises Unreadable when the file cannot be checked."""
    faults = o.Faults()
    doc = o.Document(path)
    try:
        if not doc.flat:
            check_zip(doc, faults)
            mimetype = check_mimetype(doc, faults)
            parse_entries(doc, faults)
            check_manifest(doc, mimetype, faults)
        check_content(doc, sheet_names, faults)
    finally:
        doc.close()
    return faults.lines


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("file")
    parser.add_argument("--sheet", action="append", default=[], metavar="NAME",
                        help="a table whose cells are checked (repeatable; default all)")
    args = parser.parse_args(argv)
    return checks.lint_status(lint, args.file, args.sheet)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
