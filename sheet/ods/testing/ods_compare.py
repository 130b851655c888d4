#!/usr/bin/python3
"""Compares a copy of an OpenDocument spreadsheet with its original through independent readers.

usage: ods_compare.py [--sheet=NAME] [--written=CELLS_JSON] [--no-ssconvert]
                      [--verbose] [--] BEFORE AFTER

AFTER may differ from BEFORE only in the cells of the written sheet (--sheet,
by default "Codes") that CELLS_JSON lists (a file, or - for standard input):
a JSON object {"B2": "text" or number, ...}, where "" is a cell written
empty; {"t": "text"|"number", "v": ...} may stand for a value as well.

- bytes: for an .ods, the same zip entries in the same order, each byte for
  byte equal from its local header to the end of its data, with the same
  directory record (but its offset) and the same archive comment, content.xml
  excepted; content.xml (or the whole flat .fods) byte for byte equal outside
  the written sheet's <table:table> element, found in each by expat's byte
  positions, start tag to matching end tag;
- python3-odf: the same tables, in the same order, each with the same
  attributes, column definitions and other children, rows with the same
  attributes and row groups, and every cell the same (value type and
  value, text with text:s, text:tab and text:line-break expanded, formula,
  style, annotation, spans, and the rest of its markup), repeated rows and
  columns compared as runs, never expanded, so that a run may be split; but
  the written cells, which must hold exactly their value: a text as a
  string whose paragraphs (joined by "\\n") read as that text under both
  the white-space collapsing readers apply and a lenient reading (so runs of
  spaces, tabs and line breaks need text:s, text:tab, text:line-break), a
  number as a float, percentage or currency whose office:value is the same
  double (compared by repr); without a formula, keeping their style (a cell
  that had none may take its column's or row's default cell style), their
  annotation and their spans. Cells beyond a row's or table's end read as
  empty: an empty cell there, unstyled or with that default style, is no
  difference;
- ssconvert (when installed, unless --no-ssconvert): converting AFTER gives
  no warning BEFORE does not give, and every sheet shows the same cells but
  the written ones, which show their values (a number to 1e-14: Gnumeric
  does not always read office:value to the last bit). Cells with a formula
  are left out, as Gnumeric calculates them again (NOW(), RAND()). A flat
  file is packaged as an .ods first (ssconvert reads only packages), the
  same way for both.

Prints each difference; --verbose also lists what is allowed. Exit status:
0 equal as above (and silent), 1 differences found, 2 a file cannot be
checked (BEFORE unreadable, no such sheet, a bad cells file) or bad usage.
"""

import argparse
import bisect
import collections
import contextlib
import io
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
sys.path.insert(1, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "testing"))  # checks.py
import checks  # noqa: E402
import ods_parts as o  # noqa: E402
from ods_parts import OFFICE, TABLE, TEXT  # noqa: E402

ELEMENT, TEXT_NODE = 1, 3
ROW_GROUPS = {(TABLE, n) for n in ("table-rows", "table-header-rows", "table-row-group")}
COLUMN_GROUPS = {(TABLE, n) for n in ("table-columns", "table-header-columns",
                                      "table-column-group")}
CELL_KINDS = {(TABLE, "table-cell"), (TABLE, "covered-table-cell")}
NUMERIC = ("float", "percentage", "currency")
WHITE = " \t\r\n"
ROWS_REPEATED = (TABLE, "number-rows-repeated")
COLUMNS_REPEATED = (TABLE, "number-columns-repeated")
STYLE = (TABLE, "style-name")


PREFIXES = {OFFICE: "office", TABLE: "table", TEXT: "text", o.CALCEXT: "calcext",
            "urn:oasis:names:tc:opendocument:xmlns:style:1.0": "style",
            "urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0": "loext"}


def attributes_text(attrs):
    """Attributes (a sorted tuple of ((ns, local), value)) as a person reads them."""
    if not attrs:
        return "none"
    return " ".join('%s:%s="%s"' % (PREFIXES.get(ns, "{%s}" % ns), local, v)
                    for (ns, local), v in attrs)


# -- bytes ------------------------------------------------------------------


def first_difference(a, b):
    k = next((k for k, (p, r) in enumerate(zip(a, b)) if p != r), min(len(a), len(b)))
    return k


def snippet(data, at):
    return data[max(0, at - 20):at + 40].decode("utf-8", "replace")


def compare_entries(a, b, report):
    names_a, names_b = a.names(), b.names()
    for name in names_a:
        if name not in names_b:
            report.fault("zip", "'%s' is missing from the copy" % name)
    for name in names_b:
        if name not in names_a:
            report.fault("zip", "'%s' is new in the copy" % name)
    if len(names_a) != len(set(names_a)) or len(names_b) != len(set(names_b)):
        report.fault("zip", "a name stands twice (%d entries, in the copy %d)" %
                     (len(names_a), len(names_b)))
        return
    common_a = [n for n in names_a if n in names_b]
    common_b = [n for n in names_b if n in names_a]
    if common_a != common_b:
        k = first_difference(common_a, common_b)
        report.fault("zip", "entries in another order: entry %d is '%s', in the copy '%s'" %
                     (k + 1, common_a[k], common_b[k]))
    infos_b = {i.filename: (i, r) for i, r in zip(b.infos, b.records)}
    for ia, rec_a in zip(a.infos, a.records):
        if ia.filename not in infos_b or ia.filename == o.CONTENT:
            continue
        ib, rec_b = infos_b[ia.filename]
        # The directory record but its offset (bytes 42-45), which follows
        # from the size of the entries before it.
        if rec_a[:42] + rec_a[46:] != rec_b[:42] + rec_b[46:]:
            k = first_difference(rec_a[:42] + rec_a[46:], rec_b[:42] + rec_b[46:])
            report.fault("zip", "'%s': its directory record differs (byte %d)" %
                         (ia.filename, k if k < 42 else k + 4))
            continue
        raw_a, raw_b = a.raw_entry(ia), b.raw_entry(ib)
        if raw_a != raw_b:
            k = first_difference(raw_a, raw_b)
            head = 30 + len(ia.orig_filename.encode()) + len(ia.extra)
            report.fault("zip", "'%s' differs %s (byte %d of %d, copy %d bytes)" %
                         (ia.filename, "in its local header" if k < head else "in its data",
                          k, len(raw_a), len(raw_b)))
    if a.zip.comment != b.zip.comment:
        report.fault("zip", "archive comment %r, in the copy %r" % (a.zip.comment, b.zip.comment))


def sheet_span(doc, data, sheet, mine):
    """(start, end) of the sheet's table element in data; None when the
    copy has none (reported); raises Unreadable for the original."""
    try:
        spans = o.table_spans(data)
    except o.Broken as e:
        if mine:
            raise o.Unreadable("%s: %s: %s" % (doc.path, doc.content_name(), e))
        return None
    found = [(s, e) for name, s, e in spans if name == sheet]
    if len(found) != 1:
        if mine:
            raise o.Unreadable("%s: %s sheet named '%s' (there are %s)" %
                               (doc.path, "no" if not found else "more than one", sheet,
                                [n for n, _, _ in spans]))
        return None
    return found[0]


def compare_outside(a, b, sheet, report):
    """content.xml (or the flat file) equal outside the written sheet's table."""
    part = a.content_name()
    data_a = a.content()
    span_a = sheet_span(a, data_a, sheet, True)
    try:
        data_b = b.content()
    except o.Broken as e:
        report.fault(part, "the copy's: %s" % e)
        return
    span_b = sheet_span(b, data_b, sheet, False)
    if span_b is None:
        report.fault(part, "the copy has no one table named '%s' that expat can find" % sheet)
        return
    head_a, head_b = data_a[:span_a[0]], data_b[:span_b[0]]
    if head_a != head_b:
        k = first_difference(head_a, head_b)
        report.fault(part, "differs before the table '%s', at byte %d: %r, in the copy %r" %
                     (sheet, k, snippet(data_a, k), snippet(data_b, k)))
    tail_a, tail_b = data_a[span_a[1]:], data_b[span_b[1]:]
    if tail_a != tail_b:
        k = first_difference(tail_a, tail_b)
        report.fault(part, "differs after the table '%s', %d bytes past its end: %r, in the "
                     "copy %r" % (sheet, k, snippet(tail_a, k), snippet(tail_b, k)))
    report.note(part, "the table '%s' is %d bytes, in the copy %d" %
                (sheet, span_a[1] - span_a[0], span_b[1] - span_b[0]))


# -- python3-odf: reading ----------------------------------------------------


def load_odf(doc):
    """The document as python3-odf reads it. A flat file goes through the
    same loader the package's parts go through. Raises Broken when odf
    cannot read it (it prints rather than raises on a parse error)."""
    from odf import opendocument

    out = io.StringIO()
    try:
        with contextlib.redirect_stdout(out):
            if doc.flat:
                from defusedxml.sax import make_parser
                from odf.load import LoadParser
                from xml.sax import handler
                from xml.sax.xmlreader import InputSource

                loaded = opendocument.OpenDocument(o.SPREADSHEET, add_generator=False)
                loaded._parsing = o.CONTENT
                parser = make_parser()
                parser.setFeature(handler.feature_namespaces, 1)
                parser.setFeature(handler.feature_external_ges, 0)
                parser.setContentHandler(LoadParser(loaded))
                source = InputSource()
                source.setByteStream(io.BytesIO(doc.data))
                parser.parse(source)
            else:
                loaded = opendocument.load(doc.path)
    except Exception as e:  # odf and its SAX parser raise many kinds
        raise o.Broken("python3-odf cannot read it: %s: %s" % (type(e).__name__, e))
    if "FAILED" in out.getvalue():
        raise o.Broken("python3-odf cannot parse it")
    for body in (loaded.body,):
        for e in body.childNodes:
            if e.nodeType == ELEMENT and e.qname == (OFFICE, "spreadsheet"):
                return e
    raise o.Broken("python3-odf finds no office:spreadsheet")


def signature(node):
    """A node and all below it as nested tuples: names, attributes (sorted),
    text; white space between elements dropped but in text elements."""
    children, text = [], []
    for c in node.childNodes:
        if c.nodeType == TEXT_NODE:
            text.append(c.data)
            continue
        if text:
            joined = "".join(text)
            if joined.strip(WHITE) or node.qname[0] == TEXT:
                children.append(joined)
            text = []
        if c.nodeType == ELEMENT:
            children.append(signature(c))
    if text:
        joined = "".join(text)
        if joined.strip(WHITE) or node.qname[0] == TEXT:
            children.append(joined)
    return node.qname, tuple(sorted(node.attributes.items())), tuple(children)


def paragraph_tokens(node, out):
    """The characters of a paragraph in order: ("c", char) for character
    data, ("e", text) for what text:s, text:tab and text:line-break stand for."""
    for c in node.childNodes:
        if c.nodeType == TEXT_NODE:
            out.extend(("c", ch) for ch in c.data)
        elif c.nodeType == ELEMENT:
            if c.qname == (TEXT, "s"):
                n = c.attributes.get((TEXT, "c"))
                out.append(("e", " " * (int(n) if n and n.isdigit() else 1)))
            elif c.qname == (TEXT, "tab"):
                out.append(("e", "\t"))
            elif c.qname == (TEXT, "line-break"):
                out.append(("e", "\n"))
            elif c.qname not in ((OFFICE, "annotation"), (TEXT, "note"),
                                 (TEXT, "ruby-text")):
                paragraph_tokens(c, out)
    return out


def paragraph_text(node, strict):
    """A paragraph's text with its white space collapsed, in one of the two
    ways readers take the rule. strict: a white-space character of the
    character data is dropped after any white space, the spaces, tabs and
    line breaks that text:s, text:tab and text:line-break stand for
    included, and white space at either end goes. Otherwise only white
    space of the character data makes the next one drop, and white space at
    the end stays. The two differ only for character data white space right
    after those elements or at the paragraph's end, which an engine has no
    need to write: a text it writes must read the same both ways."""
    if all(c.nodeType == TEXT_NODE for c in node.childNodes):
        data = "".join(c.data for c in node.childNodes)
        if not PLAIN_NEEDS_WORK.search(data):
            return data  # both ways alike: no white space to collapse
    out, white, literal_end = [], True, False
    for kind, s in paragraph_tokens(node, []):
        if kind == "c" and s in WHITE:
            if not white:
                out.append(" ")
                white, literal_end = True, True
            continue
        out.append(s)
        white = strict and kind == "e" and s.strip(WHITE) == ""
        literal_end = False
    if strict and literal_end:
        out.pop()
    return "".join(out)


PLAIN_NEEDS_WORK = re.compile(r"[\t\r\n]|  |^ | $")


def paragraphs(node):
    return [c for c in node.childNodes
            if c.nodeType == ELEMENT and c.qname in ((TEXT, "p"), (TEXT, "h"))]


class Cell:
    """One cell (a table-cell or covered-table-cell) as read, its repeat set aside."""

    __slots__ = ("kind", "vt", "calc_vt", "value", "text", "lenient", "string_value",
                 "style", "note", "note_sig", "spans", "formula", "sig", "blank")

    def __init__(self, e):
        a = e.attributes
        self.kind = e.qname[1]
        self.vt = a.get((OFFICE, "value-type"))
        self.calc_vt = a.get((o.CALCEXT, "value-type"))
        self.string_value = a.get((OFFICE, "string-value"))
        self.value = {"boolean": a.get((OFFICE, "boolean-value")),
                      "date": a.get((OFFICE, "date-value")),
                      "time": a.get((OFFICE, "time-value"))}.get(self.vt, a.get((OFFICE, "value")))
        ps = paragraphs(e)
        self.text = "\n".join(paragraph_text(p, True) for p in ps)
        self.lenient = "\n".join(paragraph_text(p, False) for p in ps)
        if self.vt == "string":
            self.value = self.string_value if self.string_value is not None else self.text
        self.style = a.get(STYLE)
        notes = [c for c in e.childNodes
                 if c.nodeType == ELEMENT and c.qname == (OFFICE, "annotation")]
        self.note = None if not notes else "\n".join(
            paragraph_text(p, True) for n in notes for p in paragraphs(n))
        self.note_sig = tuple(signature(n) for n in notes)
        self.spans = tuple(o.count_attr(a.get((TABLE, k))) or 1
                           for k in ("number-columns-spanned", "number-rows-spanned"))
        self.formula = a.get((TABLE, "formula"))
        qname, attrs, children = signature(e)
        attrs = tuple(kv for kv in attrs if kv[0] != COLUMNS_REPEATED)
        self.sig = (qname, attrs, children)
        self.blank = (self.kind == "table-cell" and not children and
                      all(k == STYLE for k, _ in attrs))

    FIELDS = (("kind", "kind"), ("vt", "value type"), ("value", "value"), ("text", "text"),
              ("formula", "formula"), ("style", "style"), ("note", "annotation"),
              ("spans", "spans (columns, rows)"))

    def describe(self):
        if self.blank and self.style is None:
            return "empty"
        what = "a %s" % self.vt if self.vt else "an empty %s" % self.kind
        if self.vt:
            what += " %r" % self.value
        if self.style:
            what += " (style %s)" % self.style
        return what


BLANK = None  # set once odf is loaded: a bare table-cell


def blank_cell():
    global BLANK
    if BLANK is None:
        from odf.table import TableCell

        BLANK = Cell(TableCell())
    return BLANK


class Row:
    __slots__ = ("key", "default_style", "cells", "cells_key")

    def __init__(self, key, default_style, cells):
        self.key, self.default_style, self.cells = key, default_style, cells
        self.cells_key = tuple((s, n, c.sig) for s, n, c in cells)


def merge_runs(runs, same):
    """Adjacent runs of equal items as one: [(start, count, item)]."""
    out = []
    for start, count, item in runs:
        if out and out[-1][0] + out[-1][1] == start and same(out[-1][2], item):
            out[-1] = (out[-1][0], out[-1][1] + count, out[-1][2])
        else:
            out.append((start, count, item))
    return out


class Sheet:
    """A table read through odf, rows and cells as runs."""

    def __init__(self, table):
        self.name = table.attributes.get((TABLE, "name"))
        self.attrs = tuple(sorted(table.attributes.items()))
        self.columns, self.rows, self.others = [], [], []
        self.col_defaults = []  # (start, count, default cell style)
        self.row_count = self.col_count = 0
        groups = collections.Counter()
        self.read(table, (), groups)
        self.columns = merge_runs(self.columns, lambda p, r: p == r)
        self.col_defaults = merge_runs(self.col_defaults, lambda p, r: p == r)
        self.rows = merge_runs(self.rows, lambda p, r: p.key == r.key and
                               p.cells_key == r.cells_key)
        self.row_starts = [s for s, _, _ in self.rows]

    def read(self, parent, path, groups):
        for e in parent.childNodes:
            if e.nodeType == TEXT_NODE and e.data.strip(WHITE):
                self.others.append((self.row_count, "text", e.data))
            if e.nodeType != ELEMENT:
                continue
            if e.qname == (TABLE, "table-column"):
                n = o.count_attr(e.attributes.get(COLUMNS_REPEATED)) or 1
                attrs = tuple(sorted(kv for kv in e.attributes.items()
                                     if kv[0] != COLUMNS_REPEATED))
                self.columns.append((self.col_count, n, (path, attrs)))
                self.col_defaults.append(
                    (self.col_count, n, e.attributes.get((TABLE, "default-cell-style-name"))))
                self.col_count += n
            elif e.qname == (TABLE, "table-row"):
                self.read_row(e, path)
            elif e.qname in ROW_GROUPS or e.qname in COLUMN_GROUPS:
                # A group is told apart from the next one like it by its place.
                attrs = tuple(sorted(e.attributes.items()))
                groups[(path, e.qname, attrs)] += 1
                self.read(e, path + ((e.qname, attrs, groups[(path, e.qname, attrs)]),),
                          groups)
            else:
                self.others.append((self.row_count, signature(e)))

    def read_row(self, e, path):
        n = o.count_attr(e.attributes.get(ROWS_REPEATED)) or 1
        attrs = tuple(sorted(kv for kv in e.attributes.items() if kv[0] != ROWS_REPEATED))
        cells, col = [], 0
        for c in e.childNodes:
            if c.nodeType != ELEMENT or c.qname not in CELL_KINDS:
                continue  # the lint reports what else a row holds
            k = o.count_attr(c.attributes.get(COLUMNS_REPEATED)) or 1
            cells.append((col, k, Cell(c)))
            col += k
        cells = merge_runs(cells, lambda p, r: p.sig == r.sig)
        self.rows.append((self.row_count, n, Row((path, attrs),
                                                 e.attributes.get((TABLE,
                                                                   "default-cell-style-name")),
                                                 cells)))
        self.row_count += n

    def cell_at(self, row, col):
        """The cell at (row, col), None where there is none."""
        k = bisect.bisect_right(self.row_starts, row) - 1
        if k < 0 or row >= self.rows[k][0] + self.rows[k][1]:
            return None
        cells = self.rows[k][2].cells
        j = bisect.bisect_right([s for s, _, _ in cells], col) - 1
        if j < 0 or col >= cells[j][0] + cells[j][1]:
            return None
        return cells[j][2]

    def column_default(self, col):
        for start, count, style in self.col_defaults:
            if start <= col < start + count:
                return style
        return None

    def origin(self):
        """The first row and column with a value or text, from 0 (ssconvert's CSV starts there)."""
        row0 = col0 = None
        for start, _, row in self.rows:
            for c, _, cell in row.cells:
                if cell.vt or cell.text:
                    row0 = start if row0 is None else row0
                    col0 = c if col0 is None else min(col0, c)
                    break
        return (row0 or 0), (col0 or 0)


def aligned(a, b, extra=()):
    """Walks two lists of runs [(start, count, item)] side by side:
    (start, end, item of a or None, item of b or None) for each stretch
    where neither changes, also cut at the `extra` places."""
    points = {0}
    for runs in (a, b):
        for s, n, _ in runs:
            points.update((s, s + n))
    points.update(extra)
    points = sorted(points)
    ia = ib = 0
    for p0, p1 in zip(points, points[1:]):
        while ia < len(a) and a[ia][0] + a[ia][1] <= p0:
            ia += 1
        while ib < len(b) and b[ib][0] + b[ib][1] <= p0:
            ib += 1
        ra = a[ia][2] if ia < len(a) and a[ia][0] <= p0 else None
        rb = b[ib][2] if ib < len(b) and b[ib][0] <= p0 else None
        yield p0, p1, ra, rb


# -- python3-odf: comparing --------------------------------------------------


def describe_difference(ca, cb):
    found = []
    for field, label in Cell.FIELDS:
        p, r = getattr(ca, field), getattr(cb, field)
        if p != r:
            found.append("%s %r, in the copy %r" % (label, p, r))
    if not found:
        found.append("its markup differs" if ca.note_sig == cb.note_sig else
                     "the annotation's markup differs")
    return "; ".join(found)


def check_written(label, at, want, ca, cb, default_styles, report):
    name = o.cell_name(*at)
    before = ca or blank_cell()
    if cb is None:
        if want == "" and before.blank and before.style is None:
            return
        report.fault(label, "%s should hold %s, and is not in the copy" % (name, shown(want)))
        return
    faults = []
    if cb.kind != before.kind:
        faults.append("a %s, was a %s" % (cb.kind, before.kind))
    if cb.formula is not None:
        faults.append("still has the formula %r" % cb.formula)
    if isinstance(want, str):
        readings = {cb.text, cb.lenient}
        if want == "":
            ok = cb.vt in (None, "string") and readings == {""} and \
                cb.string_value in (None, "")
        else:
            ok = cb.vt == "string" and readings == {want} and cb.string_value in (None, want)
        if not ok:
            got = "nothing" if cb.vt is None and readings == {""} else \
                "a %s %r" % (cb.vt, cb.value) if cb.vt and cb.vt != "string" else \
                "the text %r" % cb.text + ("" if cb.lenient == cb.text else
                                           " (leniently read %r)" % cb.lenient) + \
                ("" if cb.string_value in (None, cb.text) else
                 " with office:string-value %r" % cb.string_value)
            faults.append("should hold the text %r, holds %s" % (want, got))
        if cb.calc_vt not in (None, "string") and want != "" or \
                want == "" and cb.calc_vt not in (None, cb.vt):
            faults.append("calcext:value-type %r" % cb.calc_vt)
    else:
        try:
            got = float(cb.value) if cb.vt in NUMERIC else None
        except (TypeError, ValueError):
            got = None
        if got is None or repr(got) != repr(want):
            faults.append("should hold the number %r, holds %s" %
                          (want, "the %s %r" % (cb.vt, cb.value) if cb.vt else "no value"))
        if cb.calc_vt not in (None, cb.vt):
            faults.append("calcext:value-type %r, office:value-type %r" % (cb.calc_vt, cb.vt))
    if before.style is not None:
        if cb.style != before.style:
            faults.append("style %r, was %r" % (cb.style, before.style))
    elif cb.style is not None and cb.style not in default_styles:
        faults.append("style %r, but it had none (its default cell style is %s)" %
                      (cb.style, " or ".join(repr(s) for s in default_styles if s) or "none"))
    if cb.note_sig != before.note_sig:
        faults.append("annotation %r, was %r" % (cb.note, before.note))
    if cb.spans != before.spans:
        faults.append("spans %s, were %s" % (cb.spans, before.spans))
    for f in faults:
        report.fault(label, "%s: %s" % (name, f))


def shown(want):
    return ("the text %r" if isinstance(want, str) else "the number %r") % want


def compare_cells(label, sa, sb, r0, r1, ra, rb, written_cols, written, report):
    cells_a = ra.cells if ra is not None else []
    cells_b = rb.cells if rb is not None else []
    extra = {s for s, _, _ in sa.col_defaults} | {s + n for s, n, _ in sa.col_defaults}
    for c in written_cols:
        extra.update((c, c + 1))
    for c0, c1, ca, cb in aligned(cells_a, cells_b, extra):
        defaults = {None, sa.column_default(c0), sb.column_default(c0),
                    ra.default_style if ra else None, rb.default_style if rb else None}
        if c0 in written_cols:
            check_written(label, (r0, c0), written[(r0, c0)], ca, cb, defaults, report)
            continue
        if ca is None and cb is None:
            continue
        if ca is not None and cb is not None and ca.sig == cb.sig:
            continue
        present = ca if cb is None else cb if ca is None else None
        if present is not None and present.blank and (present.style is None or (
                present is cb and present.style in defaults)):
            continue
        where = o.area_name(r0, c0, r1, c1)
        if present is not None:
            report.fault(label, "%s: %s, in the copy %s" %
                         (where, (ca or blank_cell()).describe() if ca else "not there",
                          cb.describe() if cb else "not there"))
        else:
            report.fault(label, "%s: %s" % (where, describe_difference(ca, cb)))


def compare_sheet(sa, sb, written, report):
    label = "sheet '%s'" % sa.name
    if sa.attrs != sb.attrs:
        report.fault(label, "table attributes %s, in the copy %s" %
                     (attributes_text(sa.attrs), attributes_text(sb.attrs)))
    if sa.columns != sb.columns:
        for c0, c1, pa, pb in aligned(sa.columns, sb.columns):
            if pa != pb:
                report.fault(label, "columns %s-%s: %s, in the copy %s" %
                             (o.column_name(c0), o.column_name(c1 - 1),
                              attributes_text(pa[1]) if pa else "not there",
                              attributes_text(pb[1]) if pb else "not there"))
                break
    if sa.others != sb.others:
        report.fault(label, "its elements other than rows and columns differ "
                     "(%d, in the copy %d)" % (len(sa.others), len(sb.others)))
    by_row = collections.defaultdict(set)
    for r, c in written:
        by_row[r].add(c)
    extra = set()
    for r in by_row:
        extra.update((r, r + 1))
    for r0, r1, ra, rb in aligned(sa.rows, sb.rows, extra):
        cols = by_row.get(r0, ()) if r1 - r0 == 1 else ()
        where = "row %d" % (r0 + 1) if r1 - r0 == 1 else "rows %d-%d" % (r0 + 1, r1)
        if ra is not None and rb is not None and ra.key != rb.key:
            if ra.key[1] != rb.key[1]:
                report.fault(label, "%s: row attributes %s, in the copy %s" %
                             (where, attributes_text(ra.key[1]), attributes_text(rb.key[1])))
            else:
                report.fault(label, "%s: in other row groups than in the original" % where)
        if ra is None and rb is not None:
            report.note(label, "%s added" % where)
        if rb is None and ra is not None and ra.key[1]:
            report.fault(label, "%s left out of the copy (%s)" %
                         (where, attributes_text(ra.key[1])))
        if not cols and ra is not None and rb is not None and ra.cells_key == rb.cells_key:
            continue
        compare_cells(label, sa, sb, r0, r1, ra, rb, cols, written, report)


def compare_odf(a, b, sheet, written, report):
    """Returns the sheets of both, or None when the copy cannot be read."""
    try:
        tables_a = [Sheet(t) for t in table_elements(load_odf(a))]
    except o.Broken as e:
        raise o.Unreadable("%s: %s" % (a.path, e))
    try:
        tables_b = [Sheet(t) for t in table_elements(load_odf(b))]
    except o.Broken as e:
        report.fault("odf", "the copy: %s" % e)
        return None
    names_a, names_b = [t.name for t in tables_a], [t.name for t in tables_b]
    if names_a != names_b:
        report.fault("odf", "tables %s, in the copy %s" % (names_a, names_b))
    if sheet not in names_a:
        raise o.Unreadable("%s: no sheet named '%s' (there are %s)" % (a.path, sheet, names_a))
    by_name_b = {t.name: t for t in tables_b}
    for ta in tables_a:
        tb = by_name_b.get(ta.name)
        if tb is not None:
            compare_sheet(ta, tb, written if ta.name == sheet else {}, report)
    return tables_a, tables_b


def table_elements(spreadsheet):
    return [e for e in spreadsheet.childNodes
            if e.nodeType == ELEMENT and e.qname == (TABLE, "table")]


# -- ssconvert --------------------------------------------------------------


def as_package(doc, folder, tag):
    """A path ssconvert can read: the .ods itself, or the flat file's
    children put into content.xml and styles.xml of a new package."""
    if not doc.flat:
        return doc.path
    root, children = o.root_children(doc.data)
    m = re.match(rb"<([^\s:>]+):document\b", root or b"")
    if m is None:
        raise o.Broken("the flat file's root is not office:document")
    prefix = m.group(1)

    def part(name, keep):
        body = b"".join(doc.data[s:e] for n, s, e in children
                        if n.startswith(OFFICE + " ") and n.split(" ")[1] in keep)
        start = root.replace(prefix + b":document", prefix + b":" + name, 1)
        return (b'<?xml version="1.0" encoding="UTF-8"?>\n' + start + body +
                b"</" + prefix + b":" + name + b">")

    path = os.path.join(folder, tag + ".ods")
    manifest = ('<?xml version="1.0" encoding="UTF-8"?>\n<manifest:manifest xmlns:manifest="%s"'
                ' manifest:version="1.2"><manifest:file-entry manifest:full-path="/" '
                'manifest:media-type="%s"/><manifest:file-entry manifest:full-path='
                '"content.xml" manifest:media-type="text/xml"/><manifest:file-entry '
                'manifest:full-path="styles.xml" manifest:media-type="text/xml"/>'
                '</manifest:manifest>' % (o.MANIFEST, o.SPREADSHEET))
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo(o.MIMETYPE), o.SPREADSHEET, zipfile.ZIP_STORED)
        z.writestr(o.CONTENT, part(b"document-content", {"font-face-decls", "automatic-styles",
                                                          "body"}),
                   zipfile.ZIP_DEFLATED)
        z.writestr("styles.xml", part(b"document-styles", {"font-face-decls", "styles",
                                                            "automatic-styles",
                                                            "master-styles"}),
                   zipfile.ZIP_DEFLATED)
        z.writestr(o.MANIFEST_PART, manifest, zipfile.ZIP_DEFLATED)
    return path


def start_ssconvert(path, folder, tag):
    """Starts converting a file, each sheet to its CSV file, raw values."""
    home = os.path.join(folder, tag + "-home")
    os.mkdir(home)
    out = os.path.join(folder, tag + "-%n.csv")
    return subprocess.Popen(checks.SSCONVERT_CSV + ["--", path, out], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            env=checks.ssconvert_env(home))


def ssconvert_result(child, path, folder, tag, origins):
    """The warnings ssconvert printed for a file, and each sheet's cells as
    {(row, col): raw text}, placed by `origins`, each sheet's first row and
    column with content."""
    try:
        output, _ = child.communicate(timeout=600)
    except subprocess.TimeoutExpired:
        child.kill()
        output, _ = child.communicate()
    return (checks.ssconvert_lines(output, path, child.returncode),
            checks.csv_sheets(folder, tag, origins, (0, 0)))


def shows(text, want):
    """Whether ssconvert shows the written value. Gnumeric reads office:value
    to within a few units of the last place, not always to the bit (odf
    checks the exact double), so a number is compared to 1e-14."""
    if isinstance(want, str):
        return (text or "") == want
    return checks.NUMBER.fullmatch(text or "") is not None and math.isclose(
        float(text), want, rel_tol=1e-14, abs_tol=1e-300)


def covered_written(tables, sheet, written):
    """Whether a written cell of the sheet is a covered one."""
    for table in tables:
        if table.name != sheet:
            continue
        return any((c := table.cell_at(*at)) is not None and c.kind == "covered-table-cell"
                   for at in written)
    return False


def compare_ssconvert(a, b, sheets, sheet, written, report):
    tables_a, tables_b = sheets
    with tempfile.TemporaryDirectory(prefix="ods-compare-") as folder:
        try:
            path_a = as_package(a, folder, "original")
        except o.Broken as e:
            raise o.Unreadable("%s: %s" % (a.path, e))
        try:
            path_b = as_package(b, folder, "copy")
        except o.Broken as e:
            report.fault("ssconvert", "the copy cannot be packaged: %s" % e)
            return
        # Both at once: they take most of the time.
        children = [start_ssconvert(path_a, folder, "original"),
                    start_ssconvert(path_b, folder, "copy")]
        lines_a, csv_a = ssconvert_result(children[0], path_a, folder, "original",
                                          [t.origin() for t in tables_a])
        lines_b, csv_b = ssconvert_result(children[1], path_b, folder, "copy",
                                          [t.origin() for t in tables_b])
    # Gnumeric neither reads nor shows what a covered cell (one hidden by a
    # merge) holds, and warns about the markup of its paragraphs: a written
    # covered cell is checked through odf alone.
    for line in sorted((collections.Counter(lines_b) - collections.Counter(lines_a)).elements()):
        if "covered-table-cell" in line or ("Unexpected element" in line and covered_written(
                tables_b, sheet, written)):
            continue
        report.fault("ssconvert", line)
    if len(csv_a) != len(csv_b):
        report.fault("ssconvert", "%d sheets, in the copy %d" % (len(csv_a), len(csv_b)))
        return
    for n, (sa, sb) in enumerate(zip(csv_a, csv_b)):
        name = tables_a[n].name if n < len(tables_a) else str(n + 1)
        label = "ssconvert sheet '%s'" % name
        expected = written if name == sheet else {}
        formulas = 0
        for at in sorted(set(sa) | set(sb) | set(expected)):
            before = tables_a[n].cell_at(*at) if n < len(tables_a) else None
            if at not in expected and before is not None and before.formula is not None:
                # Gnumeric calculates formulas again (NOW(), RAND()); their
                # cached values are compared through odf.
                formulas += 1
                continue
            after = tables_b[n].cell_at(*at) if n < len(tables_b) else None
            if at in expected and after is not None and after.kind == "covered-table-cell":
                continue
            if at in expected:
                if not shows(sb.get(at), expected[at]):
                    report.fault(label, "%s shows %r, should show %r" %
                                 (o.cell_name(*at), sb.get(at), expected[at]))
            elif sa.get(at) != sb.get(at):
                report.fault(label, "%s shows %r, in the copy %r" %
                             (o.cell_name(*at), sa.get(at), sb.get(at)))
        if formulas:
            report.note(label, "%d formula cells not compared" % formulas)


# -- main -------------------------------------------------------------------


def load_written(path):
    """The written cells: {(row, col) from 0: text or float}."""
    def no_constant(name):
        raise ValueError("%s is no number a cell can hold" % name)

    try:
        if path == "-":
            raw = json.load(sys.stdin, parse_constant=no_constant)
        else:
            with open(path, encoding="utf-8") as f:
                raw = json.load(f, parse_constant=no_constant)
    except (OSError, ValueError) as e:
        raise o.Unreadable("%s: cannot read the cells: %s" % (path, e))
    if not isinstance(raw, dict):
        raise o.Unreadable("%s: expected a JSON object of cells" % path)
    cells = {}
    for key, value in raw.items():
        at = o.parse_cell(key)
        if isinstance(value, dict) and set(value) == {"t", "v"} and \
                value["t"] in ("text", "number"):
            value = value["v"] if (value["t"] == "text") == isinstance(value["v"], str) \
                else object()
        if at is None:
            raise o.Unreadable("%s: %r is no cell" % (path, key))
        if isinstance(value, str):
            cells[at] = value
        elif isinstance(value, (int, float)) and not isinstance(value, bool) and \
                math.isfinite(value):
            cells[at] = float(value)
        else:
            raise o.Unreadable("%s: bad cell %r: %r is neither a text nor a number" %
                               (path, key, raw[key]))
    return cells


def compare(args, report):
    written = load_written(args.written) if args.written else {}
    a = o.Document(args.before)
    try:
        b = o.Document(args.after)
    except o.Unreadable as e:
        report.fault("copy", "cannot be read: %s" % e)
        return
    if a.flat != b.flat:
        report.fault("copy", "a %s, the original a %s" % (
            "flat file" if b.flat else "zip package", "flat file" if a.flat else "zip package"))
        return
    try:
        if not a.flat:
            compare_entries(a, b, report)
        compare_outside(a, b, args.sheet, report)
        sheets = compare_odf(a, b, args.sheet, written, report)
        if sheets and not args.no_ssconvert:
            if shutil.which("ssconvert"):
                compare_ssconvert(a, b, sheets, args.sheet, written, report)
            else:
                report.note("ssconvert", "not installed: not compared")
    finally:
        a.close()
        b.close()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--sheet", default="Codes", metavar="NAME",
                        help="the sheet whose cells were written (default Codes)")
    parser.add_argument("--written", metavar="CELLS_JSON",
                        help="the cells written and their values, a file or - for stdin")
    parser.add_argument("--no-ssconvert", action="store_true",
                        help="skip the conversion by ssconvert")
    parser.add_argument("--verbose", action="store_true",
                        help="also list the differences that are allowed")
    args = parser.parse_args(argv)
    return checks.compare_status(compare, args, checks.Report(args.verbose))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
