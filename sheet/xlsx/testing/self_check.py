#!/usr/bin/python3
"""Shows that xlsx_lint.py and xlsx_compare.py pass good workbooks and catch bad ones.

usage: self_check.py FIXTURES_DIR

Runs both tools over every .xlsx and .xlsm in FIXTURES_DIR/real-xlsx-ods (each
must lint clean, and compare clean against an exact copy of itself), then
writes copies in a temporary folder: copies patched the way the engine must
patch them, which must pass both tools, and copies with one fault each, which
must be reported. The copies are written entry by entry, the untouched entries
copied as raw bytes, as a zip library that keeps them would. A workbook that
openpyxl writes and edits shows the value comparison across its types. Exit
status 0 when every case behaves, 1 otherwise. Without the folder it exits
77, which ctest reports as skipped, except where the environment has CI=true:
there a missing folder is a failure (1), as it is for the engines' tests
(sheet/testing/test_files.h), so that a CI run cannot pass without the
workbooks.
"""

import json
import os
import shutil
import struct
import sys
import tempfile
import zipfile

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
sys.path.insert(1, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "testing"))  # checks.py
import checks  # noqa: E402
import xlsx_parts as x  # noqa: E402
from checks import run, sub  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
LINT = os.path.join(HERE, "xlsx_lint.py")
COMPARE = os.path.join(HERE, "xlsx_compare.py")


# -- writing packages -------------------------------------------------------


def rewrite(src, dst, edits=None, order=None, comment=None, level=6):
    """Writes src to dst with `edits` (entry name -> new bytes, a function of
    the old bytes, or None to leave the entry out; a name src lacks is added
    at the end). Every other entry is copied raw, local header and directory
    record alike; `order` lists the entries to write (a name may repeat)."""
    edits = edits or {}
    pkg = x.Package(src)
    with open(src, "rb") as f:
        data = f.read()
    try:
        return checks.rewrite_zip(dst, pkg.zip, checks.central_records(data, pkg.zip, src),
                                  pkg.raw_entry, edits, order, comment, level)
    finally:
        pkg.close()


def corrupt_data(path, name):
    """Flips a byte in the middle of an entry's compressed data, CRC kept."""
    zf = zipfile.ZipFile(path)
    info = zf.getinfo(name)
    zf.close()
    with open(path, "r+b") as f:
        f.seek(info.header_offset + 26)
        n, e = struct.unpack("<HH", f.read(4))
        at = info.header_offset + 30 + n + e + info.compress_size // 2
        f.seek(at)
        byte = f.read(1)
        f.seek(at)
        f.write(bytes([byte[0] ^ 0x55]))


def stale_local_crc(path, name):
    """Changes the CRC in an entry's local header, not in its directory record."""
    zf = zipfile.ZipFile(path)
    info = zf.getinfo(name)
    zf.close()
    with open(path, "r+b") as f:
        f.seek(info.header_offset + 14)
        f.write(struct.pack("<I", info.CRC ^ 1))


# -- the cases --------------------------------------------------------------

SHEET1 = "xl/worksheets/sheet1.xml"
CHAIN = "xl/calcChain.xml"
WORKBOOK = "xl/workbook.xml"
RELS = "xl/_rels/workbook.xml.rels"
TYPES = x.CONTENT_TYPES

# poi_FormulaSheetRange.xlsx, sheet "test", written the way the engine must:
# a number over a number, a text over a shared string (as an inline string
# with white space at its start), a number over a formula (its calcChain
# entry left out, the next entry given the sheet id it inherited), a new
# cell in an existing row (spans widened) and one in a new row (its column's
# style), the dimension widened, and fullCalcOnLoad set.
RANGE_CELLS = {
    "C11": {"t": "number", "v": 12.5},
    "B11": {"t": "text", "v": " Codes & <x>"},
    "D12": {"t": "number", "v": 0.30000000000000004},
    "E14": {"t": "number", "v": -7},
    "A20": {"t": "text", "v": "new row"},
}
RANGE_SHEET = (
    b'<c r="C11"><v>10</v></c>', b'<c r="C11"><v>12.5</v></c>',
    b'<c r="B11" t="s"><v>2</v></c>',
    b'<c r="B11" t="inlineStr"><is><t xml:space="preserve"> Codes &amp; &lt;x&gt;</t></is></c>',
    b'<c r="D12"><f ca="1">SUM(Sheet2:Sheet5!A12:C12)</f><v>60</v></c>',
    b'<c r="D12"><v>0.30000000000000004</v></c>',
    b'<row r="14" spans="1:4"><c r="A14" s="2" t="s"><v>13</v></c></row>',
    b'<row r="14" spans="1:5"><c r="A14" s="2" t="s"><v>13</v></c><c r="E14"><v>-7</v></c></row>'
    b'<row r="20"><c r="A20" s="2" t="inlineStr"><is><t>new row</t></is></c></row>',
    b'<dimension ref="A1:D14"/>', b'<dimension ref="A1:E20"/>',
)
RANGE_CHAIN = (b'<c r="D12" i="1"/><c r="D11"/>', b'<c r="D11" i="1"/>')
RANGE_CALC = (b'<calcPr calcId="114210"/>', b'<calcPr calcId="114210" fullCalcOnLoad="1"/>')
RANGE_EDITS = {SHEET1: sub(*RANGE_SHEET), CHAIN: sub(*RANGE_CHAIN), WORKBOOK: sub(*RANGE_CALC)}

# poi_WithTwoCharts.xlsx, sheet "Sheet1": E4, the master of the shared
# formula E4:E6, is written, so E5 takes the master's role, and the
# calcChain goes with its relationship and its Override.
CHARTS_CELLS = {"E4": {"t": "number", "v": 1}}
CHARTS_SHEET = (
    b'<c r="E4"><f t="shared" ref="E4:E6" si="1">D4*D4</f><v>64</v></c>', b'<c r="E4"><v>1</v></c>',
    b'<c r="E5"><f t="shared" si="1"/>', b'<c r="E5"><f t="shared" ref="E5:E6" si="1">D5*D5</f>',
)
CHARTS_REL = b'<Relationship Id="rId6" Type="http://schemas.openxmlformats.org/officeDocument/' \
             b'2006/relationships/calcChain" Target="calcChain.xml"/>'
CHARTS_OVERRIDE = b'<Override PartName="/xl/calcChain.xml" ContentType="application/vnd.' \
                  b'openxmlformats-officedocument.spreadsheetml.calcChain+xml"/>'
CHARTS_EDITS = {SHEET1: sub(*CHARTS_SHEET), CHAIN: None, RELS: sub(CHARTS_REL, b""),
                TYPES: sub(CHARTS_OVERRIDE, b"")}

# poi_TestShiftRowSharedFormula.xlsx, sheet "Sheet1", whose content starts at
# B2: a text in a new first row, left of it all, and a number over E6, a
# shared formula of one cell, whose calcChain entry (the first) goes.
SHIFT_CELLS = {"A1": {"t": "text", "v": "Codes"}, "E6": {"t": "number", "v": 2.5}}
SHIFT_EDITS = {
    SHEET1: sub(b'<dimension ref="B2:E6"/>', b'<dimension ref="A1:E6"/>',
                b'<sheetData>', b'<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>Codes</t>'
                                b'</is></c></row>',
                b'<c r="E6"><f t="shared" ref="E6" si="2">SUM(E3:E5)</f><v>33</v></c>',
                b'<c r="E6"><v>2.5</v></c>'),
    CHAIN: sub(b'<c r="E6" i="1" l="1"/>', b""),
}


def patched(pairs, old, new):
    """`pairs` of sub() with `old` replaced by `new` in the one replacement
    that holds it: the engine's patch with one thing done wrong."""
    out = list(pairs)
    hits = [k for k in range(1, len(out), 2) if old in out[k]]
    assert len(hits) == 1, (old, hits)
    out[hits[0]] = out[hits[0]].replace(old, new)
    return tuple(out)


def range_sheet(*pairs):
    """The engine's patch of poi_FormulaSheetRange.xlsx with its sheet patched by `pairs`."""
    return dict(RANGE_EDITS, **{SHEET1: sub(*pairs)})


def lint_cases(f):
    """(fixture, edits, what xlsx_lint.py must say)."""
    rng, table, charts = f("poi_FormulaSheetRange.xlsx"), f("poi_WithTable.xlsx"), \
        f("poi_WithTwoCharts.xlsx")
    shift = f("poi_TestShiftRowSharedFormula.xlsx")
    a2, b2 = b'<c r="A2" s="2" t="s"><v>4</v></c>', b'<c r="B2" t="s"><v>1</v></c>'
    return [
        (rng, {SHEET1: sub(a2 + b2, b2 + a2)},
         "A2 is not after B2 (cells out of order or repeated)"),
        (rng, {SHEET1: sub(b'<row r="3"', b'<row r="5"')}, "row 4 is not after row 5"),
        (rng, {SHEET1: sub(b'<c r="A2" s="2"', b'<c r="A3" s="2"')}, "A3 is in row 2"),
        (rng, {SHEET1: sub(b'<dimension ref="A1:D14"/>', b'<dimension ref="A1:D12"/>')},
         "1 cell outside <dimension ref='A1:D12'>, first A14"),
        (rng, {SHEET1: sub(b'<row r="2" spans="1:4">', b'<row r="2" spans="2:4">')},
         "A2 is outside its row's spans '2:4'"),
        (rng, {SHEET1: sub(b'<phoneticPr fontId="1" type="noConversion"/>', b"",
                           b'<headerFooter', b'<phoneticPr fontId="1" type="noConversion"/>'
                           b'<headerFooter')},
         "<phoneticPr> after <pageSetup> (out of schema order)"),
        (rng, {SHEET1: sub(b'<c r="A1" s="2" t="s"><v>0</v></c>',
                           b'<c r="A1" s="2" t="s"><v>14</v></c>')},
         "A1: shared string 14, but there are 14"),
        (rng, {SHEET1: sub(b'<c r="A1" s="2"', b'<c r="A1" s="3"')},
         "A1: style 3, but styles.xml has 3 cellXfs"),
        (rng, {SHEET1: sub(b'<c r="C11"><v>10</v></c>', b'<c r="C11"><v>1,5</v></c>')},
         "C11: '1,5' is not a number"),
        (rng, {SHEET1: sub(b'<c r="C11"><v>10</v></c>', b'<c r="C11" t="inlineStr"><v>10</v></c>')},
         "C11: an inline string with a <v>"),
        (rng, {SHEET1: sub(b'<c r="C11"><v>10</v></c>', b'<c r="C11" t="inlineStr"/>')},
         "C11: an inline string without <is>"),
        (rng, {SHEET1: sub(b'<c r="C11"><v>10</v></c>', b'<c r="C11" t="x"><v>10</v></c>')},
         "C11: t='x' is no cell type"),
        (rng, {"xl/sharedStrings.xml": lambda d: d[:-20]}, "xl/sharedStrings.xml: not well-formed"),
        (rng, {CHAIN: sub(b'<c r="D11"/>', b'<c r="C11"/>')},
         "entry 2 names test!C11, which has no formula"),
        (rng, {CHAIN: sub(b'<c r="D11"/>', b'<c r="D11" i="9"/>')},
         "entry 2: sheet id i=9 names no sheet of the workbook"),
        (rng, {CHAIN: sub(*RANGE_CHAIN[:1], b'<c r="D11"/>')},
         "entry 1 (r='D11') has no sheet id i"),
        (rng, {CHAIN: sub(b'<c r="D12" i="1"/><c r="D11"/>', b"")},
         "no entries (an empty calcChain"),
        (rng, dict(RANGE_EDITS, **{CHAIN: None}),
         "rId9: target 'calcChain.xml' points at 'xl/calcChain.xml', which is not in the package"),
        (rng, {"xl/worksheets/_rels/sheet1.xml.rels": sub(b"printerSettings1.bin",
                                                          b"printerSettings9.bin")},
         "points at 'xl/printerSettings/printerSettings9.bin', which is not in the package"),
        (rng, {WORKBOOK: sub(b'<calcPr calcId="114210"/>', b"",
                             b"<sheets>", b'<calcPr calcId="114210"/><sheets>')},
         "<sheets> after <calcPr> (out of schema order)"),
        (table, {TYPES: sub(b'<Default Extension="bin" ContentType="application/vnd.openxmlformats-'
                            b'officedocument.spreadsheetml.printerSettings"/>', b"")},
         "no content type for 'xl/printerSettings/printerSettings1.bin'"),
        (table, {TYPES: sub(b'<Override PartName="/xl/worksheets/sheet1.xml" ContentType="'
                            b'application/vnd.openxmlformats-officedocument.spreadsheetml.'
                            b'worksheet+xml"/>', b"")},
         "worksheet 'xl/worksheets/sheet1.xml' has content type 'application/xml'"),
        (table, {TYPES: sub(b"</Types>", b'<Override PartName="/xl/gone.xml" '
                                          b'ContentType="application/xml"/></Types>')},
         "Override names '/xl/gone.xml', which is not in the package"),
        (charts, {SHEET1: sub(*CHARTS_SHEET[:2])},
         "E5: shared formula si=1 has no master cell"),
        (charts, {SHEET1: sub(b'ref="E4:E6" si="1"', b'ref="E4:E5" si="1"')},
         "E6: outside the ref of its shared formula si=1 (master E4)"),
        (shift, {WORKBOOK: sub(b' xmlns:x15="http://schemas.microsoft.com/office/spreadsheetml/'
                               b'2010/11/main"><fileVersion', b"><fileVersion")},
         "mc:Ignorable names 'x15', which is not declared"),
    ]


def compare_cases(f):
    """(fixture, written sheet, edits, cells or None, what xlsx_compare.py must say)."""
    rng, charts = f("poi_FormulaSheetRange.xlsx"), f("poi_WithTwoCharts.xlsx")
    comments = f("poi_comments.xlsx")
    shift = f("poi_TestShiftRowSharedFormula.xlsx")
    unwritten = dict(RANGE_CELLS)
    del unwritten["D12"]
    return [
        # What only the engine's written cells may change.
        (rng, "test", RANGE_EDITS, unwritten,
         ("xl/worksheets/sheet1.xml: /D12/f[1] became <v>",
          "entry test!D12 left out, but that cell was not written",
          "openpyxl sheet 'test': D12: value '=SUM(",
          "ssconvert sheet 'test': D12 shows '60', in the copy")),
        (rng, "test", RANGE_EDITS, dict(RANGE_CELLS, B11={"t": "text", "v": "Codes & <x>"}),
         "B11 should hold the text 'Codes & <x>', holds ' Codes & <x>'"),
        (rng, "test", RANGE_EDITS, dict(RANGE_CELLS, C11={"t": "number", "v": 12.500000000000002}),
         "C11 should hold the number 12.500000000000002, holds t='n' '12.5'"),
        (rng, "test", range_sheet(*patched(RANGE_SHEET, b'<c r="A20" s="2"', b'<c r="A20"')),
         RANGE_CELLS, "A20 was written with style 0, should keep style 2"),
        (rng, "test", range_sheet(*patched(RANGE_SHEET, b' xml:space="preserve"', b"")),
         RANGE_CELLS, "B11: text ' Codes & <x>' has white space at an end but no xml:space"),
        (rng, "test", range_sheet(*RANGE_SHEET, b'<c r="C12"><v>60</v></c>',
                                  b'<c r="C12"><v>61</v></c>'),
         RANGE_CELLS, "/C12/v[1]: text '60', in the copy '61'"),
        (rng, "test", range_sheet(*RANGE_SHEET, b'<row r="11" spans="1:4">',
                                  b'<row r="11" spans="1:4" ht="30" customHeight="1">'),
         RANGE_CELLS, "row 11: attributes"),
        (rng, "test", range_sheet(*RANGE_SHEET, b'top="1" bottom="1"', b'top="1.5" bottom="1"'),
         RANGE_CELLS, "outside <sheetData>: /worksheet/pageMargins[7]: attribute top is '1'"),
        # Every other part byte for byte; the package lists only lose the calcChain.
        (rng, "test", {"xl/styles.xml": sub(b'<sz val="8"/>', b'<sz val="9"/>')}, None,
         "'xl/styles.xml': directory field CRC"),
        (rng, "test", {"xl/worksheets/sheet2.xml": sub(b"<v>3</v>", b"<v>4</v>")}, None,
         "openpyxl sheet 'Sheet2': C12: value 3, in the copy 4"),
        (rng, "test", {"xl/theme/theme1.xml": lambda d: d}, None,
         "'xl/theme/theme1.xml': directory field compress_size"),
        (rng, "test", {WORKBOOK: sub(b'name="Sheet5"', b'name="Sheet6"')}, None,
         ("xl/workbook.xml: /workbook/sheets[4]/sheet[5]: attribute name is 'Sheet5'",
          "ssconvert: test!D11 : At D11: 'SUM(Sheet2:Sheet5!A11)' Invalid expression")),
        (shift, "Sheet1", {WORKBOOK: sub(b' xmlns:x15="http://schemas.microsoft.com/office/'
                                         b'spreadsheetml/2010/11/main"><fileVersion',
                                         b"><fileVersion")}, None,
         "xl/workbook.xml: /workbook: namespace declarations"),
        (rng, "test", {RELS: sub(b' Target="sharedStrings.xml"',
                                 b' Target="/xl/sharedStrings.xml"')},
         None, "xl/_rels/workbook.xml.rels: /Relationships/Relationship[1]: attribute Target"),
        (charts, "Sheet1", {k: v for k, v in CHARTS_EDITS.items() if k != TYPES}, CHARTS_CELLS,
         "[Content_Types].xml: the calcChain part was left out, but not its entry here"),
        (rng, "test", {CHAIN: sub(b'<c r="D12" i="1"/><c r="D11"/>',
                                  b'<c r="D11" i="1"/><c r="D12"/>')}, None,
         "entry 2 (test!D12) is not among the original's, or out of their order"),
        (rng, "test", {"docProps/core.xml": None}, None,
         "'docProps/core.xml' is missing from the copy"),
        (comments, "Sheet1", {"xl/extra.xml": b"<x/>"}, None, "'xl/extra.xml' is new in the copy"),
    ]


def main(argv):
    if len(argv) != 1:
        print(__doc__.strip().split("\n")[2])
        return 2
    folder = os.path.join(argv[0], "real-xlsx-ods")
    files, status = checks.fixture_files(folder, (".xlsx", ".xlsm"),
                                         "no .xlsx or .xlsm fixtures in %s")
    if files is None:
        return status
    expect = checks.Expectations()

    def f(name):
        return os.path.join(folder, name)

    with tempfile.TemporaryDirectory(prefix="xlsx-self-check-") as tmp:
        for name in files:
            expect("lint " + name, run([LINT, "--", f(name)]), 0, "")
            pkg = x.Package(f(name))
            first = x.Workbook(pkg).sheets[0].name
            pkg.close()
            copy = shutil.copy(f(name), os.path.join(tmp, name))
            expect("compare " + name, run([COMPARE, "--written=" + first, "--", f(name), copy]),
                   0, "")
            # The same entries written again raw must be the same package.
            again = rewrite(f(name), os.path.join(tmp, "again-" + name))
            expect("compare rewritten " + name,
                   run([COMPARE, "--written=" + first, "--no-ssconvert", "--", f(name), again]),
                   0, "")

        cells = os.path.join(tmp, "cells.json")

        def write_cells(value):
            with open(cells, "w", encoding="utf-8") as out:
                json.dump(value or {}, out)
            return cells

        # Copies patched the way the engine must patch them pass both tools.
        for src, sheet, edits, written in ((f("poi_FormulaSheetRange.xlsx"), "test", RANGE_EDITS,
                                            RANGE_CELLS),
                                           (f("poi_WithTwoCharts.xlsx"), "Sheet1", CHARTS_EDITS,
                                            CHARTS_CELLS),
                                           (f("poi_TestShiftRowSharedFormula.xlsx"), "Sheet1",
                                            SHIFT_EDITS, SHIFT_CELLS)):
            good = rewrite(src, os.path.join(tmp, "good-" + os.path.basename(src)), edits)
            label = "patched " + os.path.basename(src)
            expect("lint " + label, run([LINT, "--sheet=" + sheet, "--", good]), 0, "")
            expect("compare " + label, run([COMPARE, "--written=" + sheet,
                                            "--cells=" + write_cells(written), "--", src, good]),
                   0, "")

        for n, (src, edits, words) in enumerate(lint_cases(f)):
            bad = rewrite(src, os.path.join(tmp, "lint%d.xlsx" % n), edits)
            expect("lint finds '%s'" % words, run([LINT, "--", bad]), 1, words)

        for n, (src, sheet, edits, written, words) in enumerate(compare_cases(f)):
            bad = rewrite(src, os.path.join(tmp, "compare%d.xlsx" % n), edits)
            argv = [COMPARE, "--written=" + sheet, "--", src, bad]
            if written is not None:
                argv.insert(2, "--cells=" + write_cells(written))
            expect("compare case %d (%s)" % (n, os.path.basename(src)), run(argv), 1, words)

        rng = f("poi_FormulaSheetRange.xlsx")
        check_zip_faults(rng, tmp, expect)
        check_changed_parts(rng, tmp, expect, write_cells)
        check_openpyxl_edits(tmp, expect, write_cells)

        # What cannot be checked.
        expect("lint: unknown sheet", run([LINT, "--sheet=Nope", "--", rng]), 2, "no sheet named")
        expect("compare: unknown sheet", run([COMPARE, "--written=Nope", "--", rng, rng]), 2,
               "no sheet named")
        with open(cells, "w") as out:
            out.write('{"A1": {"t": "date", "v": 1}}')
        expect("compare: bad cells file",
               run([COMPARE, "--written=test", "--cells=" + cells, "--", rng, rng]), 2, "bad cell")
        expect("lint: not a zip", run([LINT, "--", cells]), 2, "cannot read it as a zip archive")
        expect("compare: the copy not a zip", run([COMPARE, "--written=test", "--", rng, cells]),
               1, "the copy cannot be read")

    return expect.status()


def check_zip_faults(src, tmp, expect):
    """Faults only a zip writer makes."""
    bad = rewrite(src, os.path.join(tmp, "crc.xlsx"))
    corrupt_data(bad, "xl/theme/theme1.xml")
    expect("lint finds a bad CRC", run([LINT, "--", bad]), 1,
           "'xl/theme/theme1.xml' cannot be read")
    bad = rewrite(src, os.path.join(tmp, "local.xlsx"))
    stale_local_crc(bad, "xl/styles.xml")
    expect("lint finds a local header that disagrees", run([LINT, "--", bad]), 1,
           "'xl/styles.xml': CRC and sizes")
    pkg = x.Package(src)
    names = [i.filename for i in pkg.infos]
    pkg.close()
    bad = rewrite(src, os.path.join(tmp, "twice.xlsx"), order=names + ["xl/styles.xml"])
    expect("lint finds a name twice", run([LINT, "--", bad]), 1,
           "two entries named 'xl/styles.xml'")
    swapped = names[:]
    swapped[-1], swapped[-2] = swapped[-2], swapped[-1]
    bad = rewrite(src, os.path.join(tmp, "order.xlsx"), order=swapped)
    expect("compare finds entries reordered",
           run([COMPARE, "--written=test", "--no-ssconvert", "--", src, bad]), 1,
           "entries in another order: entry %d is '%s'" % (len(names) - 1, names[-2]))
    bad = rewrite(src, os.path.join(tmp, "comment.xlsx"), comment=b"written")
    expect("compare finds a new archive comment",
           run([COMPARE, "--written=test", "--no-ssconvert", "--", src, bad]), 1,
           "archive comment b'', in the copy b'written'")


def check_changed_parts(src, tmp, expect, write_cells):
    """A part named with --changed may differ, and only that part."""
    changed = {"xl/styles.xml": sub(b'<sz val="8"/>', b'<sz val="9"/>')}
    bad = rewrite(src, os.path.join(tmp, "changed.xlsx"), changed)
    expect("compare: a --changed part may differ",
           run([COMPARE, "--written=test", "--changed=xl/styles.xml", "--no-ssconvert", "--",
                src, bad]), 0, "")
    expect("compare: another --changed part does not cover it",
           run([COMPARE, "--written=test", "--changed=xl/theme/theme1.xml", "--no-ssconvert",
                "--", src, bad]), 1, "'xl/styles.xml': directory field")


def check_openpyxl_edits(tmp, expect, write_cells):
    """openpyxl writes a workbook and a copy with a few cells edited; it
    rewrites every part, so every part is named with --changed and the
    values alone are compared. A second writer's package must lint clean."""
    import openpyxl
    from openpyxl.comments import Comment

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Codes"
    ws["A1"], ws["B1"], ws["C1"] = "code", 1.5, 7
    ws["A2"] = "=B1*2"
    ws["B2"].number_format = "0.00"
    ws["C2"] = "kept"
    ws["C2"].comment = Comment("a note", "someone")
    ws.merge_cells("D1:E2")
    wb.create_sheet("Other")["A1"] = "other"
    original = os.path.join(tmp, "openpyxl.xlsx")
    wb.save(original)
    expect("lint a workbook openpyxl wrote", run([LINT, "--", original]), 0, "")
    ws["B1"], ws["C1"], ws["A2"], ws["B2"], ws["C2"] = 2.75, 8, 3.5, "text", "new"
    copy = os.path.join(tmp, "openpyxl-copy.xlsx")
    wb.save(copy)
    pkg = x.Package(copy)
    changed = ["--changed=" + n for n in pkg.parts()]
    pkg.close()
    written = {"B1": {"t": "number", "v": 2.75}, "C1": {"t": "number", "v": 8},
               "A2": {"t": "number", "v": 3.5}, "B2": {"t": "text", "v": "text"},
               "C2": {"t": "text", "v": "new"}}

    def compare(cells, sheet="Codes"):
        return run([COMPARE, "--written=" + sheet, "--cells=" + write_cells(cells)] + changed +
                   ["--", original, copy])

    expect("compare the cells openpyxl wrote", compare(written), 0, "")
    expect("compare: openpyxl's cells with one left out",
           compare({k: v for k, v in written.items() if k != "C1"}),
           1, "openpyxl sheet 'Codes': C1: value 7, in the copy 8")
    expect("compare: a number where a text was written",
           compare(dict(written, B2={"t": "number", "v": 2})), 1,
           "B2: should hold the number 2.0, holds 'text'")
    expect("compare: a text where a number was written",
           compare(dict(written, B1={"t": "text", "v": "2.75"})), 1,
           "B1: should hold the text '2.75', holds 2.75")
    expect("compare: the written sheet matters", compare(written, "Other"), 1,
           "openpyxl sheet 'Codes': B1: value 1.5, in the copy 2.75")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
