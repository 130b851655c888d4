#!/usr/bin/python3
"""Compares a copy of an .xlsx/.xlsm workbook with its original through independent readers.

usage: xlsx_compare.py --written=SHEET [--cells=JSON_FILE] [--changed=PART ...]
                       [--no-ssconvert] [--verbose] -- ORIGINAL COPY

The copy may differ from the original only in the cells of the written sheet:
- zip: the same entries in the same order, each byte for byte equal from its
  local header to the end of its data, with the same directory record and
  the same archive comment; only the written sheet's part, the workbook
  part, its relationships, [Content_Types].xml and xl/calcChain.xml (which
  may also be left out) may differ, and any part named with --changed, which
  may also be new or left out;
- the workbook part: the same tree once <calcPr> is set aside (its
  attributes may change, say fullCalcOnLoad="1");
- the workbook's relationships and [Content_Types].xml: the same but for the
  calcChain's relationship and Override, which may be left out, and the
  entries of --changed parts;
- xl/calcChain.xml: the original's entries, in order, less entries for the
  written cells;
- a table of the written sheet whose header cell was written: its part may
  change, and openpyxl must read the same table with that column named by
  the written text;
- the written sheet's part: the same outside <sheetData> (but for
  <dimension ref>), every row with the same attributes (but for spans), and
  every cell but the written ones the same; members of a shared formula
  whose master was written may change their <f>, as Excel moves the master;
- a written cell (from the JSON file, a map "B12" -> {"t": "text"|"number",
  "v": ...}) holds exactly its value, as a shared or inline string or a
  number without a formula, and keeps the style it had; a new cell takes
  its row's style where the row has customFormat, else its column's, else
  none. A text with white space at either end needs xml:space="preserve";
- openpyxl (formulas, and cached values with data_only=True): the same sheets,
  defined names, merged cells, tables, data validations, charts, images,
  column widths, row heights, and every cell's value, style and comment, but
  for the written cells, which hold the written value (a number may come
  back as an int, or as a date, to the microsecond, where the cell's format
  is one) with the style and comment they had;
- ssconvert (when installed, unless --no-ssconvert): converting the copy
  gives no warning the original does not give, and every sheet shows the
  same cells (raw values) but for the written cells, which show the written
  values. Its CSV starts at the first row and column with content, which
  are taken from the sheet's part to place the cells.

Prints each difference; --verbose also lists the differences that are allowed.
Exit status: 0 equal as above (and silent), 1 differences found, 2 a file
cannot be checked or bad usage.
"""

import argparse
import collections
import copy
import datetime
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import warnings
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
sys.path.insert(1, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "testing"))  # checks.py
import checks  # noqa: E402
import xlsx_parts as x  # noqa: E402
from xlsx_parts import cell_name, q  # noqa: E402

XML_SPACE = "{http://www.w3.org/XML/1998/namespace}space"


class Context:
    """What the comparisons share: both packages, the original's workbook and
    the written sheet, the written cells and the parts that may change."""

    def __init__(self, a, b, wa, sheet, expected, changed):
        self.a, self.b, self.wa, self.sheet = a, b, wa, sheet
        self.expected = expected  # (row, col) -> ("text" | "number", value)
        self.changed = changed  # lower-case names of the --changed parts
        self.chain = wa.part_of(x.CALC_CHAIN)
        self.chain_removed = False
        self.wb_copy = None  # the copy's workbook, when it can be read
        # Whether the written sheet has rows or cells that leave out their r.
        self.rows_without_r = False
        try:
            data = a.xml(sheet.part).find(x.q("sheetData"))
            self.rows_without_r = data is not None and any(
                e.get("r") is None for e in data.iter() if e.tag in (x.q("row"), x.q("c")))
        except Exception:  # the part's own checks report what is wrong with it
            pass
        # The written sheet's tables with a written header cell: the table
        # part may change, and the column takes the header's text.
        self.renamed = {}  # table name -> {column index: text}
        try:
            for rel in a.rels(sheet.part):
                if rel.kind != "table" or rel.part is None or a.find(rel.part) is None:
                    continue
                table = a.xml(rel.part)
                area = x.parse_range(table.get("ref"))
                if area is None or table.get("headerRowCount") == "0":
                    continue
                (row, first), (_, last) = area
                names = {col - first: want[1] for (r, col), want in expected.items()
                         if r == row and first <= col <= last}
                if names:
                    self.renamed[table.get("name")] = names
                    self.changed = self.changed | {a.find(rel.part).lower()}
        except Exception:
            pass

    def exempt(self, name):
        return (name or "").lower() in self.changed


# -- zip --------------------------------------------------------------------

DIRECTORY_FIELDS = ("create_system", "create_version", "extract_version", "reserved",
                    "flag_bits", "compress_type", "date_time", "CRC", "compress_size",
                    "file_size", "extra", "comment", "internal_attr", "external_attr", "volume")


def compare_entries(ctx, report):
    a, b = ctx.a, ctx.b
    rewritten = {n.lower() for n in (ctx.sheet.part, ctx.wa.part, ctx.wa.rels_part,
                                     x.CONTENT_TYPES, ctx.chain) if n}
    names_a = [i.filename for i in a.infos]
    names_b = [i.filename for i in b.infos]
    in_a, in_b = set(names_a), set(names_b)
    for name in names_a:
        if name in in_b:
            continue
        if ctx.exempt(name):
            report.note("zip", "'%s' left out of the copy" % name)
        elif ctx.chain and name.lower() == ctx.chain.lower():
            ctx.chain_removed = True
            report.note("zip", "'%s' left out of the copy" % name)
        else:
            report.fault("zip", "'%s' is missing from the copy" % name)
    for name in names_b:
        if name not in in_a:
            if ctx.exempt(name):
                report.note("zip", "'%s' is new in the copy" % name)
            else:
                report.fault("zip", "'%s' is new in the copy" % name)
    order_a = [n for n in names_a if n in in_b and not ctx.exempt(n)]
    order_b = [n for n in names_b if n in in_a and not ctx.exempt(n)]
    if order_a != order_b:
        k = next((k for k, (p, r) in enumerate(zip(order_a, order_b)) if p != r),
                 min(len(order_a), len(order_b)) - 1)
        report.fault("zip", "entries in another order: entry %d is '%s', in the copy '%s'" %
                     (k + 1, order_a[k], order_b[k]))
    infos_b = {i.filename: i for i in b.infos}
    for ia in a.infos:
        ib = infos_b.get(ia.filename)
        if ib is None or ctx.exempt(ia.filename):
            continue
        if ia.filename.lower() in rewritten:
            if a.raw_entry(ia)[30:] != b.raw_entry(ib)[30:]:
                report.note("zip", "'%s' rewritten" % ia.filename)
            continue
        for field in DIRECTORY_FIELDS:
            if getattr(ia, field, None) != getattr(ib, field, None):
                report.fault("zip", "'%s': directory field %s is %r, in the copy %r" %
                             (ia.filename, field, getattr(ia, field), getattr(ib, field)))
                break
        else:
            raw_a, raw_b = a.raw_entry(ia), b.raw_entry(ib)
            if raw_a != raw_b:
                k = next((k for k, (p, r) in enumerate(zip(raw_a, raw_b)) if p != r),
                         min(len(raw_a), len(raw_b)))
                where = "in its local header" if k < 30 + len(ia.orig_filename.encode()) + \
                    len(ia.extra) else "in its data"
                report.fault("zip", "'%s' differs %s (byte %d of %d, copy %d bytes)" %
                             (ia.filename, where, k, len(raw_a), len(raw_b)))
    if a.zip.comment != b.zip.comment:
        report.fault("zip", "archive comment %r, in the copy %r" % (a.zip.comment, b.zip.comment))


# -- workbook, relationships, content types, calcChain ---------------------


def trees(ctx, part, report):
    """Both trees of a part, each (root, namespace declarations), and their
    XML declarations compared; None when the copy's cannot be read, which
    is reported."""
    data_a, data_b = ctx.a.read(part), None
    try:
        ta = x.parse_tree(data_a, part)
    except x.Broken as e:
        raise x.Unreadable("%s: %s" % (ctx.a.path, e))
    try:
        data_b = ctx.b.read(part)
        tb = x.parse_tree(data_b, part)
    except x.Broken as e:
        report.fault(part, "the copy's part: %s" % e)
        return None
    if x.xml_declaration(data_a) != x.xml_declaration(data_b):
        report.fault(part, "XML declaration %s, in the copy %s" %
                     (x.xml_declaration(data_a), x.xml_declaration(data_b)))
    return ta, tb


def compare_part_trees(ctx, part, skip, report):
    """The part's trees with the children skip() picks set aside; returns both
    roots, or (None, None) when the part is not compared."""
    if ctx.exempt(part) or ctx.b.find(part) is None or ctx.a.find(part) is None:
        return None, None
    both = trees(ctx, part, report)
    if both is None:
        return None, None
    (ra, da), (rb, db) = both
    found = x.difference(ra, rb, da, db, skip)
    if found:
        report.fault(part, found)
    return ra, rb


def compare_workbook(ctx, report):
    part = ctx.wa.part
    ra, rb = compare_part_trees(ctx, part, lambda e: e.tag == q("calcPr"), report)
    if ra is None:
        return
    # <calcPr> has attributes only; where it stands the lint checks.
    ca, cb = ra.find(q("calcPr")), rb.find(q("calcPr"))
    before = dict(ca.attrib) if ca is not None else None
    after = dict(cb.attrib) if cb is not None else None
    if before != after:
        report.note(part, "<calcPr> %s became %s" % (before, after))


def compare_package_lists(ctx, part, is_chain_entry, names_exempt, report):
    """Relationships or content types: equal once the calcChain's entry (and
    entries of --changed parts) are set aside; the copy's calcChain entry, if
    it kept one, must be the original's."""
    def skip(e):
        return is_chain_entry(e) or names_exempt(e)

    ra, rb = compare_part_trees(ctx, part, skip, report)
    if ra is None:
        return
    kept = [e for e in rb if is_chain_entry(e)]
    old = [e for e in ra if is_chain_entry(e)]
    if not kept and old:
        report.note(part, "the calcChain entry left out")
    for e in kept:
        if not any(x.difference(o, e, {}, {}) is None for o in old):
            report.fault(part, "the copy's calcChain entry %s is not the original's" %
                         dict(e.attrib))
    if ctx.chain_removed and kept:
        report.fault(part, "the calcChain part was left out, but not its entry here")


def compare_rels(ctx, report):
    def is_chain(e):
        return x.rel_kind(e.get("Type") or "") == x.CALC_CHAIN

    def exempt(e):
        return ctx.exempt(x.resolve(ctx.wa.part, e.get("Target") or ""))

    compare_package_lists(ctx, ctx.wa.rels_part, is_chain, exempt, report)


def compare_content_types(ctx, report):
    chain = "/" + ctx.chain.lower() if ctx.chain else None

    def is_chain(e):
        return e.tag == q("Override", x.CT_NS) and (e.get("PartName") or "").lower() == chain

    def exempt(e):
        return e.tag == q("Override", x.CT_NS) and ctx.exempt((e.get("PartName") or "")[1:])

    compare_package_lists(ctx, x.CONTENT_TYPES, is_chain, exempt, report)


def chain_entries(root):
    """calcChain entries as (sheet id, cell, other attributes), the sheet id
    carried down to entries that leave it out."""
    out, index = [], None
    for c in root.findall(q("c")):
        index = c.get("i") or index
        rest = tuple(sorted((k, v) for k, v in c.attrib.items() if k not in ("i", "r")))
        out.append((index, c.get("r"), rest))
    return out


def compare_calc_chain(ctx, report):
    part = ctx.chain
    if not part or ctx.exempt(part) or ctx.a.find(part) is None or ctx.b.find(part) is None:
        return
    both = trees(ctx, part, report)
    if both is None:
        return
    ea, eb = chain_entries(both[0][0]), chain_entries(both[1][0])
    names = {str(s.sheet_id): s.name for s in ctx.wa.sheets}
    written = str(ctx.sheet.sheet_id)
    places = collections.defaultdict(list)  # entry -> its places in the original, ascending
    for k, entry in enumerate(ea):
        places[entry].append(k)
    k = 0  # the copy's entries must be the original's in order, some left out
    for n, entry in enumerate(eb, 1):
        at = next((p for p in places.get(entry, ()) if p >= k), None)
        if at is None:
            report.fault(part, "entry %d (%s!%s%s) is not among the original's, or out of "
                         "their order" % (n, names.get(entry[0], entry[0]), entry[1],
                                          "".join(" %s=%s" % kv for kv in entry[2])))
            continue
        for gone in ea[k:at]:
            removed(ctx, gone, names, written, report)
        k = at + 1
    for gone in ea[k:]:
        removed(ctx, gone, names, written, report)


def removed(ctx, entry, names, written, report):
    where = "%s!%s" % (names.get(entry[0], "sheet %s" % entry[0]), entry[1])
    if entry[0] == written and x.parse_cell(entry[1]) in ctx.expected:
        report.note(ctx.chain, "entry %s left out" % where)
    else:
        report.fault(ctx.chain, "entry %s left out, but that cell was not written" % where)


# -- the written sheet's part -----------------------------------------------


def rows_of(root):
    return {number: (row, cells) for row, number, cells in x.sheet_rows(root)
            if number is not None}


def number_attr(element, name):
    """An attribute that holds a count or an index: 0 when it is left out,
    None when it is no number (which the lint reports)."""
    text = element.get(name) or "0"
    return int(text) if text.isdigit() else None


def new_cell_style(root, rows, at):
    """The style a cell that was not in the sheet takes: its row's, where the
    row has customFormat, else its column's, else the default."""
    row = rows.get(at[0], (None,))[0]
    if row is not None and row.get("customFormat") in ("1", "true"):
        return number_attr(row, "s")
    for col in root.iter(q("col")):
        low, high = number_attr(col, "min"), number_attr(col, "max")
        if low is not None and high is not None and low <= at[1] <= high:
            return number_attr(col, "style")
    return 0


def text_items(ctx):
    """The <si> elements of the copy's shared strings, or None."""
    wb = ctx.wb_copy
    part = wb.part_of(x.SHARED_STRINGS) if wb else None
    if part is None or ctx.b.find(part) is None:
        return None
    return ctx.b.xml(part).findall(q("si"))


def check_written_cell(ctx, c, at, items, report):
    part = ctx.sheet.part
    name = cell_name(*at)
    kind, want = ctx.expected[at]
    t = c.get("t") or "n"
    if c.find(q("f")) is not None:
        report.fault(part, "%s was written but still has a formula" % name)
    if kind == "text":
        if t == "inlineStr" and c.find(q("is")) is not None:
            item = c.find(q("is"))
        elif t == "s" and (c.findtext(q("v")) or "").isdigit() and items is not None and \
                int(c.findtext(q("v"))) < len(items):
            item = items[int(c.findtext(q("v")))]
        else:
            report.fault(part, "%s should hold the text %r, holds t='%s' %r" %
                         (name, want, t, c.findtext(q("v"))))
            return
        got = x.string_item_text(item)
        if got != want:
            report.fault(part, "%s should hold the text %r, holds %r" % (name, want, got))
        for t_el in item.iter(q("t")):
            text = t_el.text or ""
            if text != text.strip() and t_el.get(XML_SPACE) != "preserve":
                report.fault(part, "%s: text %r has white space at an end but no "
                             "xml:space=\"preserve\"" % (name, text))
    else:
        v = c.findtext(q("v"))
        if t != "n" or v is None or not x.NUMBER.fullmatch(v) or float(v) != want:
            report.fault(part, "%s should hold the number %r, holds t='%s' %r" %
                         (name, want, t, v))


def compare_written_sheet(ctx, report):
    part = ctx.sheet.part
    if ctx.exempt(part) or ctx.b.find(part) is None:
        if ctx.b.find(part) is None and not ctx.exempt(part):
            report.fault(part, "the written sheet's part is missing from the copy")
        return
    both = trees(ctx, part, report)
    if both is None:
        return
    (ra, da), (rb, db) = both
    for root in (ra, rb):
        dim = root.find(q("dimension"))
        if dim is not None:
            dim.attrib.pop("ref", None)
    found = x.difference(ra, rb, da, db, lambda e: e.tag == q("sheetData"))
    if found:
        report.fault(part, "outside <sheetData>: %s" % found)
    rows_a, rows_b = rows_of(ra), rows_of(rb)
    for number, (row, _) in sorted(rows_a.items()):
        if number not in rows_b:
            report.fault(part, "row %d is missing from the copy" % number)
            continue
        # A row that stood without r may be given the number its place gave it.
        attrs_a = {k: v for k, v in row.attrib.items() if k != "spans"}
        attrs_b = {k: v for k, v in rows_b[number][0].attrib.items() if k != "spans"}
        if "r" not in attrs_a and attrs_b.get("r") == str(number):
            del attrs_b["r"]
        if attrs_a != attrs_b:
            report.fault(part, "row %d: attributes %s, in the copy %s" %
                         (number, attrs_a, attrs_b))
    cells_a, cells_b = x.cell_map(ra), x.cell_map(rb)
    # The shared formulas whose master was written: their members may take over.
    moved = set()
    for at in ctx.expected:
        f = cells_a[at].find(q("f")) if at in cells_a else None
        if f is not None and f.get("t") == "shared" and f.get("ref") is not None:
            moved.add(f.get("si"))

    def member(cell):
        f = cell.find(q("f"))
        return f is not None and f.get("t") == "shared" and f.get("si") in moved

    # A member's <f> may become the master's or a formula of its own: its
    # formula is checked through openpyxl.
    def moved_formula(e):
        return e.tag == q("f")

    items = text_items(ctx)
    for at in sorted(set(cells_a) | set(cells_b)):
        name = cell_name(*at)
        ca, cb = cells_a.get(at), cells_b.get(at)
        if at in ctx.expected:
            if cb is None:
                report.fault(part, "%s was to be written but is not in the copy" % name)
                continue
            check_written_cell(ctx, cb, at, items, report)
            want = number_attr(ca, "s") if ca is not None else new_cell_style(ra, rows_a, at)
            if number_attr(cb, "s") != want:
                report.fault(part, "%s was written with style %s, should keep style %s" %
                             (name, cb.get("s") or 0, want))
        elif cb is None:
            report.fault(part, "%s is missing from the copy" % name)
        elif ca is None:
            report.fault(part, "%s is new in the copy, but was not written" % name)
        else:
            if ca.get("r") is None and cb.get("r") == name:
                # A cell that stood without r may be given the one its place gave it.
                cb = copy.copy(cb)
                cb.attrib = {k: v for k, v in cb.attrib.items() if k != "r"}
            found = x.difference(ca, cb, da, db,
                                 moved_formula if member(ca) else (lambda e: False), "/" + name)
            if found:
                report.fault(part, found)


# -- openpyxl ---------------------------------------------------------------


def open_openpyxl(path, data_only):
    import openpyxl

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return openpyxl.load_workbook(path, data_only=data_only)


STYLE_PARTS = ("number_format", "font", "fill", "border", "alignment", "protection")


def style_of(thing):
    """A cell's or a row's or column's style as comparable text: openpyxl's
    style objects compare by identity through their proxies, so each is
    written out as the XML openpyxl would write for it."""
    out = []
    for k in STYLE_PARTS:
        value = getattr(thing, k, None)
        if hasattr(value, "to_tree"):
            value = ET.tostring(value.to_tree(), encoding="unicode")
        out.append(value)
    return tuple(out)


def style_difference(sa, sb):
    for k, p, r in zip(STYLE_PARTS, sa, sb):
        if p != r:
            return k.replace("_", " ")
    return None


def comment_of(cell):
    c = getattr(cell, "comment", None)
    return None if c is None else (c.text, c.author)


def defined_names(wb):
    names = getattr(wb.defined_names, "definedName", None)
    if names is None:  # openpyxl 3.1 keeps them in a dict, and sheet names in each sheet
        names = list(wb.defined_names.values())
        for ws in wb.worksheets:
            names.extend(getattr(ws, "defined_names", {}).values())
    return sorted((n.name, n.localSheetId, n.attr_text, bool(n.hidden)) for n in names)


def sheet_facts(ws):
    tables = getattr(ws, "tables", {})
    return {
        "state": ws.sheet_state,
        "merged cells": sorted(str(r) for r in ws.merged_cells.ranges),
        "tables": sorted((t.name, t.ref, tuple(c.name for c in t.tableColumns))
                         for t in tables.values()),
        "data validations": len(ws.data_validations.dataValidation),
        "charts": len(getattr(ws, "_charts", [])),
        "images": len(getattr(ws, "_images", [])),
        "pivot tables": len(getattr(ws, "_pivots", [])),
        "columns": {k: (d.min, d.max, d.width, d.customWidth, d.hidden, d.outlineLevel,
                        style_of(d)) for k, d in ws.column_dimensions.items()},
        "rows": {k: (d.ht, d.customHeight, d.hidden, d.outlineLevel, style_of(d))
                 for k, d in ws.row_dimensions.items()},
    }


def typed(value):
    return (type(value).__name__, value)


def holds_number(value, want, epoch):
    if isinstance(value, bool):
        return False
    if isinstance(value, (int, float)):
        return float(value) == want
    if isinstance(value, (datetime.datetime, datetime.date, datetime.time, datetime.timedelta)):
        from openpyxl.utils.datetime import to_excel

        # openpyxl turns a number with a date format into a date, to the microsecond.
        return abs(to_excel(value, epoch) - want) <= max(1e-10, 1e-15 * abs(want))
    return False


def new_cell_style_openpyxl(ws, at):
    if at[0] in ws.row_dimensions and ws.row_dimensions[at[0]].customFormat:
        return style_of(ws.row_dimensions[at[0]])
    for d in ws.column_dimensions.values():
        if d.min and d.max and d.min <= at[1] <= d.max and d.has_style:
            return style_of(d)
    from openpyxl.cell.cell import Cell

    return style_of(Cell(ws))


def compare_cells(wss, expected, label, report):
    """Every cell of a sheet, (original, its cached values) and (copy, its
    cached values) in `wss`: the same, but for the `expected` ones."""
    (a, ad), (b, bd) = wss
    for at in sorted(set(a._cells) | set(b._cells)):
        name = cell_name(*at)
        ca, cb = a._cells.get(at), b._cells.get(at)
        cad, cbd = ad._cells.get(at), bd._cells.get(at)
        faults = []
        if comment_of(ca) != comment_of(cb):
            faults.append("comment %r, in the copy %r" % (comment_of(ca), comment_of(cb)))
        style_a = style_of(ca) if ca is not None else new_cell_style_openpyxl(a, at)
        style_b = style_of(cb) if cb is not None else new_cell_style_openpyxl(b, at)
        what = style_difference(style_a, style_b)
        if what:
            faults.append("%s differs" % what)
        values = [(m, getattr(p, "value", None), getattr(r, "value", None))
                  for m, p, r in (("", ca, cb), ("cached ", cad, cbd))]
        if at in expected:
            kind, want = expected[at]
            for mode, _, got in values:
                if kind == "text":
                    ok = isinstance(got, str) and got == want
                else:
                    ok = holds_number(got, want, b.parent.epoch)
                if not ok:
                    faults.append("should hold the %s %r, holds %s%r" % (kind, want, mode, got))
            if kind == "text" and cb is not None and cb.data_type != "s":
                faults.append("should hold a text, is a cell of type '%s'" % cb.data_type)
        else:
            for mode, va, vb in values:
                if typed(va) != typed(vb):
                    faults.append("%svalue %r, in the copy %r" % (mode, va, vb))
        for f in faults:
            report.fault(label, "%s: %s" % (name, f))


def compare_openpyxl(ctx, orig_path, copy_path, report):
    try:
        a, ad = open_openpyxl(orig_path, False), open_openpyxl(orig_path, True)
    except Exception as e:  # openpyxl raises many kinds on a file it cannot read
        raise x.Unreadable("%s: openpyxl: %s: %s" % (orig_path, type(e).__name__, e))
    try:
        b, bd = open_openpyxl(copy_path, False), open_openpyxl(copy_path, True)
    except Exception as e:
        report.fault("openpyxl", "the copy cannot be read: %s: %s" % (type(e).__name__, e))
        return
    if a.sheetnames != b.sheetnames:
        report.fault("openpyxl", "sheets %s, in the copy %s" % (a.sheetnames, b.sheetnames))
        return
    if defined_names(a) != defined_names(b):
        report.fault("openpyxl", "defined names %s, in the copy %s" %
                     (defined_names(a), defined_names(b)))
    for title in a.sheetnames:
        wa, wb = a[title], b[title]
        label = "openpyxl sheet '%s'" % title
        if type(wa) is not type(wb):
            report.fault(label, "a %s, in the copy a %s" % (type(wa).__name__, type(wb).__name__))
            continue
        if not hasattr(wa, "_cells"):
            continue  # a chartsheet
        fa, fb = sheet_facts(wa), sheet_facts(wb)
        written = title.casefold() == ctx.sheet.name.casefold()
        if written and ctx.renamed:
            fa["tables"] = sorted(
                (name, ref, tuple(ctx.renamed.get(name, {}).get(i, c) for i, c in enumerate(cols)))
                for name, ref, cols in fa["tables"])
        for key in fa:
            if fa[key] == fb[key]:
                continue
            if not isinstance(fa[key], dict):
                report.fault(label, "%s %s, in the copy %s" % (key, fa[key], fb[key]))
                continue
            for k in sorted(set(fa[key]) | set(fb[key]), key=str):
                if fa[key].get(k) != fb[key].get(k):
                    report.fault(label, "%s %s: %s, in the copy %s" %
                                 (key, k, fa[key].get(k), fb[key].get(k)))
        compare_cells(((wa, ad[title]), (wb, bd[title])),
                      ctx.expected if written else {}, label, report)


# -- ssconvert --------------------------------------------------------------


def content_origin(pkg, wb, sheet):
    """The first row and column that hold a value or a formula: ssconvert
    writes a sheet's CSV from there, not from A1."""
    try:
        cells = x.cell_map(pkg.xml(sheet.part)) if sheet.kind == x.WORKSHEET else {}
    except x.Broken:
        cells = {}  # reported by the other comparisons
    full = [at for at, c in cells.items()
            if c.find(q("f")) is not None or c.find(q("v")) is not None or
            c.find(q("is")) is not None]
    if not full:
        return 1, 1
    return min(r for r, _ in full), min(c for _, c in full)


def ssconvert(path, folder, tag, origins):
    """The warnings ssconvert prints for a file, and each sheet's cells as
    {(row, col): raw text}, placed by `origins`, each sheet's first row and
    column with content."""
    out = os.path.join(folder, tag + "-%n.csv")
    done = subprocess.run(checks.SSCONVERT_CSV + ["--", path, out], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=checks.ssconvert_env(folder), timeout=600)
    return (checks.ssconvert_lines(done.stdout + done.stderr, path, done.returncode),
            checks.csv_sheets(folder, tag, origins, (1, 1)))


def shows(text, kind, want):
    if kind == "text":
        return (text or "") == want
    return x.NUMBER.fullmatch(text or "") is not None and float(text) == want


def compare_ssconvert(ctx, orig_path, copy_path, report):
    origins_a = [content_origin(ctx.a, ctx.wa, s) for s in ctx.wa.sheets]
    wb = ctx.wb_copy or ctx.wa
    origins_b = [content_origin(ctx.b, wb, s) for s in wb.sheets]
    with tempfile.TemporaryDirectory(prefix="xlsx-compare-") as folder:
        lines_a, sheets_a = ssconvert(orig_path, folder, "original", origins_a)
        lines_b, sheets_b = ssconvert(copy_path, folder, "copy", origins_b)
    for line in sorted((collections.Counter(lines_b) - collections.Counter(lines_a)).elements()):
        report.fault("ssconvert", line)
    if len(sheets_a) != len(sheets_b):
        report.fault("ssconvert", "%d sheets, in the copy %d" % (len(sheets_a), len(sheets_b)))
        return
    for n, (sa, sb) in enumerate(zip(sheets_a, sheets_b), 1):
        name = ctx.wa.sheets[n - 1].name if n <= len(ctx.wa.sheets) else str(n)
        label = "ssconvert sheet '%s'" % name
        if n == ctx.sheet.index and ctx.rows_without_r:
            # Gnumeric places the cells of a row without r wrongly; the copy
            # gives the rewritten rows their numbers, so the two cannot agree.
            report.note(label, "not compared: the original has rows or cells without r")
            continue
        expected = ctx.expected if n == ctx.sheet.index else {}
        for at in sorted(set(sa) | set(sb) | set(expected)):
            if at in expected:
                ok = shows(sb.get(at), *expected[at])
                text = "%s shows %r, should show %r" % (cell_name(*at), sb.get(at),
                                                        expected[at][1])
            else:
                ok = sa.get(at) == sb.get(at)
                text = "%s shows %r, in the copy %r" % (cell_name(*at), sa.get(at), sb.get(at))
            if not ok:
                report.fault(label, text)


# -- main -------------------------------------------------------------------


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
        at = x.parse_cell(key)
        if at is None or not isinstance(cell, dict) or cell.get("t") not in ("text", "number"):
            raise x.Unreadable("%s: bad cell %r: %r" % (path, key, cell))
        value = cell.get("v")
        if cell["t"] == "text" and not isinstance(value, str) or \
                cell["t"] == "number" and (isinstance(value, bool) or
                                           not isinstance(value, (int, float)) or
                                           not math.isfinite(value)):
            raise x.Unreadable("%s: cell %s: value %r is not a %s" % (path, key, value, cell["t"]))
        cells[at] = (cell["t"], float(value) if cell["t"] == "number" else value)
    return cells


def compare(args, report):
    expected = load_expected(args.cells) if args.cells else {}
    a = x.Package(args.original)
    try:
        wa = x.Workbook(a)
    except x.Broken as e:
        raise x.Unreadable("%s: %s" % (args.original, e))
    sheet = wa.sheet(args.written)
    if sheet.kind != x.WORKSHEET or sheet.part is None or a.find(sheet.part) is None:
        raise x.Unreadable("%s: sheet '%s' is no worksheet with a part" %
                           (args.original, sheet.name))
    try:
        b = x.Package(args.copy)
    except x.Unreadable as e:
        report.fault("zip", "the copy cannot be read: %s" % e)
        return
    ctx = Context(a, b, wa, sheet, expected, {p.lstrip("/").lower() for p in args.changed})
    try:
        ctx.wb_copy = x.Workbook(b)
    except (x.Broken, x.Unreadable) as e:
        report.fault("workbook", "the copy's: %s" % e)
    compare_entries(ctx, report)
    compare_workbook(ctx, report)
    compare_rels(ctx, report)
    compare_content_types(ctx, report)
    compare_calc_chain(ctx, report)
    compare_written_sheet(ctx, report)
    compare_openpyxl(ctx, args.original, args.copy, report)
    if not args.no_ssconvert and shutil.which("ssconvert"):
        compare_ssconvert(ctx, args.original, args.copy, report)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("original")
    parser.add_argument("copy")
    parser.add_argument("--written", required=True, metavar="SHEET",
                        help="the sheet whose cells the copy rewrote")
    parser.add_argument("--cells", metavar="JSON_FILE", help="the cells written and their values")
    parser.add_argument("--changed", action="append", default=[], metavar="PART",
                        help="a part that may differ, be new or be left out (repeatable)")
    parser.add_argument("--no-ssconvert", action="store_true",
                        help="skip the conversion by ssconvert")
    parser.add_argument("--verbose", action="store_true",
                        help="also list the differences that are allowed")
    args = parser.parse_args(argv)
    return checks.compare_status(compare, args, checks.Report(args.verbose))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
