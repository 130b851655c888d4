#!/usr/bin/python3
"""Shows that ods_lint.py and ods_compare.py pass good spreadsheets and catch bad ones.

usage: self_check.py FIXTURES_DIR

Runs both tools over every .ods and .fods in FIXTURES_DIR/real-xlsx-ods (each
must lint clean, and compare clean against an exact copy of itself and
against a copy whose content.xml is written again unchanged), then builds a
small spreadsheet, as a package and as a flat file, in a temporary folder:
copies patched the way the engine must patch them (a repeated run of cells
split around a written one, a row repeated a million times split, texts
with runs of spaces, tabs and line breaks, a number to the last bit) must
pass both tools, and copies with one fault each must be reported. A package
is written entry by entry, the untouched entries copied as raw bytes, as the
engine copies them. Exit status 0 when every case behaves, 1 otherwise.
Without the folder it exits 77, which ctest reports as skipped, except where
the environment has CI=true: there a missing folder is a failure (1), as it
is for the engines' tests, so that a CI run cannot pass without the files.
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
import ods_parts as o  # noqa: E402
from checks import KEEP, run, sub  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
LINT = os.path.join(HERE, "ods_lint.py")
COMPARE = os.path.join(HERE, "ods_compare.py")


# -- the spreadsheet ----------------------------------------------------------

NAMESPACES = (
    'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
    'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
    'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
    'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
    'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" '
    'xmlns:dc="http://purl.org/dc/elements/1.1/" '
    'xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0" '
    'xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" '
    'xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0"')

STYLES = ('<office:styles><style:style style:name="Default" style:family="table-cell"/>'
          '</office:styles>')
AUTOMATIC = (
    '<office:automatic-styles>'
    '<style:style style:name="co1" style:family="table-column">'
    '<style:table-column-properties style:column-width="2.3cm"/></style:style>'
    '<style:style style:name="ro1" style:family="table-row">'
    '<style:table-row-properties style:row-height="0.45cm"/></style:style>'
    '<style:style style:name="ce1" style:family="table-cell" style:parent-style-name="Default">'
    '<style:text-properties fo:font-weight="bold"/></style:style>'
    '<style:style style:name="ce2" style:family="table-cell" style:parent-style-name="Default">'
    '<style:text-properties fo:font-style="italic"/></style:style>'
    '</office:automatic-styles>')
META = ('<office:meta><meta:generator>solvane self check</meta:generator>'
        '<dc:title>codes &amp; checks</dc:title></office:meta>')

INTRO = ('<table:table table:name="Intro"><table:table-column table:number-columns-repeated="2"/>'
         '<table:table-row><table:table-cell office:value-type="string" calcext:value-type='
         '"string"><text:p>Intro</text:p></table:table-cell><table:table-cell office:value-type='
         '"float" office:value="3" calcext:value-type="float"><text:p>3</text:p>'
         '</table:table-cell></table:table-row></table:table>')
OTHER = ('<table:table table:name="Other"><table:table-column/><table:table-row>'
         '<table:table-cell office:value-type="string"><text:p>other</text:p></table:table-cell>'
         '</table:table-row></table:table>')

# Codes: A1:E3 with a text, a number with an annotation, a merge D1:E1, a
# run of five cells styled ce1 (B2:F2), a formula; then a row repeated to
# the sheet's last row, its 16384 cells one run.
R1 = ('<table:table-row table:style-name="ro1">'
      '<table:table-cell office:value-type="string" table:style-name="ce1"><text:p>Code</text:p>'
      '</table:table-cell>'
      '<table:table-cell office:value-type="string"><text:p>Check Code</text:p></table:table-cell>'
      '<table:table-cell office:value-type="float" office:value="7"><office:annotation>'
      '<dc:creator>someone</dc:creator><text:p>a note</text:p></office:annotation>'
      '<text:p>7</text:p>'
      '</table:table-cell>'
      '<table:table-cell office:value-type="string" table:number-columns-spanned="2" '
      'table:number-rows-spanned="1"><text:p>merged</text:p></table:table-cell>'
      '<table:covered-table-cell/>'
      '<table:table-cell table:number-columns-repeated="16379"/></table:table-row>')
R2 = ('<table:table-row table:style-name="ro1">'
      '<table:table-cell office:value-type="string"><text:p>x</text:p></table:table-cell>'
      '<table:table-cell table:number-columns-repeated="5" table:style-name="ce1"/>'
      '<table:table-cell office:value-type="float" office:value="1.5"><text:p>1.5</text:p>'
      '</table:table-cell>'
      '<table:table-cell table:number-columns-repeated="16377"/></table:table-row>')
R3 = ('<table:table-row table:style-name="ro1">'
      '<table:table-cell/>'
      '<table:table-cell office:value-type="float" office:value="0.1"><text:p>0.1</text:p>'
      '</table:table-cell>'
      '<table:table-cell office:value-type="string"><text:p>keep <text:s/>spaces</text:p>'
      '</table:table-cell>'
      '<table:table-cell table:formula="of:=[.B3]*2" office:value-type="float" office:value="0.2">'
      '<text:p>0.2</text:p></table:table-cell>'
      '<table:table-cell table:number-columns-repeated="16380"/></table:table-row>')
REST = ('<table:table-row table:style-name="ro1" table:number-rows-repeated="1048573">'
        '<table:table-cell table:number-columns-repeated="16384"/></table:table-row>')
COLUMNS = ('<table:table-column table:style-name="co1" table:default-cell-style-name="ce2"/>'
           '<table:table-column table:style-name="co1" table:number-columns-repeated="16383" '
           'table:default-cell-style-name="Default"/>')
CODES = '<table:table table:name="Codes">' + COLUMNS + R1 + R2 + R3 + REST + '</table:table>'
BODY = ('<office:body><office:spreadsheet>' + INTRO + CODES + OTHER +
        '<table:named-expressions/></office:spreadsheet></office:body>')

DECLARATION = '<?xml version="1.0" encoding="UTF-8"?>\n'
CONTENT = (DECLARATION + '<office:document-content ' + NAMESPACES + ' office:version="1.3">' +
           AUTOMATIC + BODY + '</office:document-content>').encode()
STYLES_XML = (DECLARATION + '<office:document-styles ' + NAMESPACES + ' office:version="1.3">' +
              STYLES + '</office:document-styles>').encode()
META_XML = (DECLARATION + '<office:document-meta ' + NAMESPACES + ' office:version="1.3">' +
            META + '</office:document-meta>').encode()
FLAT = (DECLARATION + '<office:document ' + NAMESPACES + ' office:version="1.3" '
        'office:mimetype="' + o.SPREADSHEET + '">\n ' + META + '\n ' + STYLES + '\n ' +
        AUTOMATIC + '\n ' + BODY + '\n</office:document>\n').encode()
MANIFEST = (DECLARATION + '<manifest:manifest xmlns:manifest="' + o.MANIFEST +
            '" manifest:version="1.3">'
            '<manifest:file-entry manifest:full-path="/" manifest:media-type="' + o.SPREADSHEET +
            '"/><manifest:file-entry manifest:full-path="content.xml" manifest:media-type='
            '"text/xml"/><manifest:file-entry manifest:full-path="styles.xml" '
            'manifest:media-type="text/xml"/><manifest:file-entry manifest:full-path="meta.xml" '
            'manifest:media-type="text/xml"/></manifest:manifest>').encode()
ENTRIES = [("mimetype", o.SPREADSHEET.encode()), ("content.xml", CONTENT),
           ("styles.xml", STYLES_XML), ("meta.xml", META_XML), ("META-INF/manifest.xml", MANIFEST)]


def make_package(path, entries=None, mimetype_method=zipfile.ZIP_STORED):
    with zipfile.ZipFile(path, "w") as z:
        for name, data in entries or ENTRIES:
            info = zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0))
            method = mimetype_method if name == o.MIMETYPE else zipfile.ZIP_DEFLATED
            z.writestr(info, data, method)
    return path


# The engine's patch of Codes, as (old, new) replacements of the table's
# markup: B1 a text with two spaces and a tab; C1 a number, its annotation
# kept; D2 a text in the middle of the run B2:F2, which becomes 2 + 1 + 2,
# all ce1; G2 a number that needs all 17 digits; A3 a text with a leading
# space, taking column A's default style; E3 written empty; B6 a text on two
# lines in the row repeated to the end, which is split around it.
GOOD = (
    '<text:p>Check Code</text:p>', '<text:p>New <text:s/>code<text:tab/>x</text:p>',
    '<table:table-cell office:value-type="float" office:value="7"><office:annotation>',
    '<table:table-cell office:value-type="float" office:value="42"><office:annotation>',
    '<table:table-cell table:number-columns-repeated="5" table:style-name="ce1"/>',
    '<table:table-cell table:number-columns-repeated="2" table:style-name="ce1"/>'
    '<table:table-cell office:value-type="string" table:style-name="ce1"><text:p>Check Code'
    '</text:p></table:table-cell>'
    '<table:table-cell table:number-columns-repeated="2" table:style-name="ce1"/>',
    'office:value="1.5"><text:p>1.5</text:p>',
    'office:value="0.30000000000000004"><text:p>0.3</text:p>',
    '<table:table-row table:style-name="ro1"><table:table-cell/>',
    '<table:table-row table:style-name="ro1"><table:table-cell office:value-type="string" '
    'table:style-name="ce2"><text:p><text:s/>lead</text:p></table:table-cell>',
    '</table:table-cell><table:table-cell table:number-columns-repeated="16380"/>',
    '</table:table-cell><table:table-cell office:value-type="string"><text:p/></table:table-cell>'
    '<table:table-cell table:number-columns-repeated="16379"/>',
    REST,
    '<table:table-row table:style-name="ro1" table:number-rows-repeated="2">'
    '<table:table-cell table:number-columns-repeated="16384"/></table:table-row>'
    '<table:table-row table:style-name="ro1"><table:table-cell/><table:table-cell '
    'office:value-type="string"><text:p>two</text:p><text:p>lines</text:p></table:table-cell>'
    '<table:table-cell table:number-columns-repeated="16382"/></table:table-row>'
    '<table:table-row table:style-name="ro1" table:number-rows-repeated="1048570">'
    '<table:table-cell table:number-columns-repeated="16384"/></table:table-row>',
)
GOOD_CELLS = {"B1": "New  code\tx", "C1": 42, "D2": "Check Code", "G2": 0.30000000000000004,
              "A3": " lead", "E3": "", "B6": "two\nlines"}


def patched(old, new, pairs=GOOD):
    """The engine's good patch with one thing done wrong: `old` replaced by
    `new` in the one replacement that holds it."""
    out = list(pairs)
    hits = [k for k in range(1, len(out), 2) if old in out[k]]
    assert len(hits) == 1, (old, hits)
    out[hits[0]] = out[hits[0]].replace(old, new, 1)
    return sub(*out)


def and_then(*edits):
    def edit(data):
        for e in edits:
            data = e(data)
        return data
    return edit


# -- writing packages the way the engine does ---------------------------------


def rewrite(src, dst, edits=None, order=None, comment=None):
    """Writes src to dst with `edits` (entry name -> new bytes, a function of
    the old bytes, or None to leave the entry out; a name src lacks is added
    at the end). Every other entry is copied raw, local header and directory
    record alike; `order` lists the entries to write (a name may repeat).
    A flat file is edited as a whole, under the name "flat"."""
    edits = edits or {}
    doc = o.Document(src)
    if doc.flat:
        edit = edits.get("flat", KEEP)
        with open(dst, "wb") as f:
            f.write(doc.data if edit is KEEP else edit(doc.data) if callable(edit) else edit)
        return dst
    try:
        return checks.rewrite_zip(dst, doc.zip, doc.records, doc.raw_entry, edits, order, comment)
    finally:
        doc.close()


def patch_bytes(path, at, data):
    with open(path, "r+b") as f:
        f.seek(at)
        f.write(data)


def entry_data_offset(path, name):
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(name)
    with open(path, "rb") as f:
        f.seek(info.header_offset + 26)
        n, e = struct.unpack("<HH", f.read(4))
    return info, info.header_offset + 30 + n + e


# -- the cases ---------------------------------------------------------------

C = "content.xml"


def lint_cases():
    """(content edit on top of the good patch, what ods_lint.py must say);
    each is checked in the package and in the flat file."""
    g = sub(*GOOD)
    return [
        (and_then(g, sub('table:number-columns-repeated="2" table:style-name="ce1"/><table:table'
                         '-cell office:value-type="string" table:style-name="ce1"><text:p>Check',
                         'table:number-columns-repeated="0" table:style-name="ce1"/><table:table'
                         '-cell office:value-type="string" table:style-name="ce1"><text:p>Check')),
         "number-columns-repeated '0' is not a positive integer"),
        (and_then(g, sub('table:number-rows-repeated="2"', 'table:number-rows-repeated="two"')),
         "<table-row> with a count that is not a positive integer"),
        (and_then(g, sub('<table:covered-table-cell/>', '<table:table-cell/>')),
         "table 'Codes' E1: a table-cell where the merge from D1 covers it"),
        (and_then(g, sub('<table:covered-table-cell/><table:table-cell table:number-columns-'
                         'repeated="16379"/>', '')),
         "table 'Codes' row 1: the row ends at column D, inside the merge from D1 (to E)"),
        (and_then(g, sub('office:value="42"', '')),
         "table 'Codes' C1: office:value-type 'float' without office:value"),
        (and_then(g, sub('office:value="42"', 'office:value="4,2"')),
         "table 'Codes' C1: office:value '4,2' is not valid"),
        (and_then(g, sub('office:value-type="float" office:value="42"',
                         'office:value-type="boolean" office:boolean-value="yes"')),
         "table 'Codes' C1: office:boolean-value 'yes' is not valid"),
        (and_then(g, sub('"string"><text:p>two', '"string" office:value="2"><text:p>two')),
         "table 'Codes' B6: office:value on a cell of office:value-type 'string'"),
        (and_then(g, sub('"string"><text:p>two',
                         '"string" calcext:value-type="float"><text:p>two')),
         "B6: calcext:value-type 'float' but office:value-type 'string'"),
        (and_then(g, sub('<table:table-cell office:value-type="float" office:value="0.1">',
                         '<text:p>stray</text:p><table:table-cell office:value-type="float" '
                         'office:value="0.1">')),
         "table 'Codes' row 3: <p> in a row, where only cells may stand"),
        (and_then(g, sub('<table:table-column table:number-columns-repeated="2"/>',
                         '<table:table-column table:number-columns-repeated="2"/><table:table-'
                         'header-columns><table:table-row/></table:table-header-columns>')),
         "a table-row inside <table-header-columns>"),
        (and_then(g, sub('<table:table-cell table:number-columns-repeated="16379"/>',
                         '<table:table-cell table:number-columns-repeated="16380"/>')),
         "table 'Codes' row 1: 16385 columns, more than 16384"),
        (and_then(g, sub('table:number-rows-repeated="1048570"',
                         'table:number-rows-repeated="1048571"')),
         "table 'Codes': 1048577 rows, more than 1048576"),
        (and_then(g, sub('<table:table-column table:style-name="co1" table:number-columns-repeated'
                         '="16383"', '<table:table-column table:style-name="co1" table:number-'
                         'columns-repeated="16384"')),
         "table 'Codes': its columns add up to 16385, more than 16384"),
        (and_then(g, sub('table:name="Other"', 'table:name="Intro"')), "two tables named 'Intro'"),
        (lambda d: d[:-40], "not well-formed"),
    ]


def compare_cases():
    """(edits of the package, written cells, what ods_compare.py must say)."""
    return [
        ({C: patched("<text:p>Check Code</text:p>", "<text:p>Check Cod</text:p>")},
         GOOD_CELLS, "D2: should hold the text 'Check Code', holds the text 'Check Cod'"),
        ({C: patched("0.30000000000000004", "0.30000000000000009")}, GOOD_CELLS,
         "G2: should hold the number 0.30000000000000004, holds the float '0.30000000000000009'"),
        ({C: patched("New <text:s/>code", "New  code")}, GOOD_CELLS,
         "B1: should hold the text 'New  code\\tx', holds the text 'New code\\tx'"),
        ({C: patched("<text:tab/>", "\t")}, GOOD_CELLS,
         "B1: should hold the text 'New  code\\tx', holds the text 'New  code x'"),
        ({C: patched("<text:p><text:s/>lead", "<text:p> lead")}, GOOD_CELLS,
         "A3: should hold the text ' lead', holds the text 'lead'"),
        ({C: patched("<text:p>two</text:p><text:p>lines</text:p>", "<text:p>two<text:s/> </text:p>"
                     "<text:p>lines</text:p>")}, dict(GOOD_CELLS, B6="two  \nlines"),
         "B6: should hold the text 'two  \\nlines', holds the text 'two \\nlines' "
         "(leniently read 'two  \\nlines')"),
        ({C: patched("<text:p>two</text:p><text:p>lines</text:p>", "<text:p>two</text:p>")},
         GOOD_CELLS, "B6: should hold the text 'two\\nlines', holds the text 'two'"),
        ({C: and_then(sub(*GOOD), sub('<office:annotation><dc:creator>someone</dc:creator>'
                                      '<text:p>a note</text:p></office:annotation>', ''))},
         GOOD_CELLS, "C1: annotation None, was 'a note'"),
        ({C: patched('table:style-name="ce1"><text:p>Check Code',
                     '><text:p>Check Code')}, GOOD_CELLS, "D2: style None, was 'ce1'"),
        ({C: patched('table:style-name="ce2"><text:p><text:s/>lead',
                     'table:style-name="ce1"><text:p><text:s/>lead')}, GOOD_CELLS,
         "A3: style 'ce1', but it had none (its default cell style is 'ce2')"),
        # A run split 2 + 1 + 1: F2 is lost and G2 moves left.
        ({C: patched('</text:p></table:table-cell><table:table-cell table:number-columns-repeated='
                     '"2" table:style-name="ce1"/>', '</text:p></table:table-cell><table:table-'
                     'cell table:style-name="ce1"/>')}, GOOD_CELLS,
         "sheet 'Codes': F2: value type None, in the copy 'float'"),
        ({C: and_then(sub(*GOOD), sub('<table:table-cell office:value-type="string" '
                                      'table:style-name="ce1"><text:p>Code</text:p>',
                                      '<table:table-cell office:value-type="string" '
                                      'table:style-name="ce2"><text:p>Code</text:p>'))},
         GOOD_CELLS, "sheet 'Codes': A1: style 'ce1', in the copy 'ce2'"),
        ({C: and_then(sub(*GOOD), sub('table:number-columns-spanned="2" ', ''))}, GOOD_CELLS,
         "sheet 'Codes': D1: spans (columns, rows) (2, 1), in the copy (1, 1)"),
        ({C: and_then(sub(*GOOD), sub('<table:covered-table-cell/>', '<table:table-cell/>'))},
         GOOD_CELLS, "sheet 'Codes': E1: kind 'covered-table-cell', in the copy 'table-cell'"),
        ({C: and_then(sub(*GOOD), sub('table:formula="of:=[.B3]*2" ', ''))}, GOOD_CELLS,
         "sheet 'Codes': D3: formula 'of:=[.B3]*2', in the copy None"),
        ({C: patched('table:number-rows-repeated="1048570"', 'table:number-rows-repeated="1048569"'
                     )}, GOOD_CELLS, "sheet 'Codes': row 1048576 left out of the copy"),
        ({C: patched('<table:table-row table:style-name="ro1" table:number-rows-repeated="2">',
                     '<table:table-row table:number-rows-repeated="2">')}, GOOD_CELLS,
         "sheet 'Codes': rows 4-5: row attributes"),
        ({C: and_then(sub(*GOOD), sub('<text:p>other</text:p>', '<text:p>0ther</text:p>'))},
         GOOD_CELLS, ("content.xml: differs after the table 'Codes'",
                      "sheet 'Other': A1: value 'other', in the copy '0ther'")),
        ({C: and_then(sub(*GOOD), sub('<text:p>Intro</text:p>', '<text:p>Intro </text:p>'))},
         GOOD_CELLS, ("content.xml: differs before the table 'Codes'",
                      "sheet 'Intro': A1: its markup differs")),
        ({C: and_then(sub(*GOOD), sub('table:name="Codes"', 'table:name="Codes" '
                                      'table:print="false"'))}, GOOD_CELLS,
         "sheet 'Codes': table attributes"),
        ({C: and_then(sub(*GOOD), sub('<table:table-column table:style-name="co1" '
                                      'table:default-cell-style-name="ce2"/>',
                                      '<table:table-column table:style-name="co1"/>'))},
         GOOD_CELLS, "sheet 'Codes': columns A-A"),
        # Cells written that the copy does not hold.
        ({C: sub(*GOOD)}, dict(GOOD_CELLS, H9="more"),
         ("sheet 'Codes': H9: should hold the text 'more', holds nothing",
          "ssconvert sheet 'Codes': H9 shows None, should show 'more'")),
        ({C: sub(*GOOD)}, {k: v for k, v in GOOD_CELLS.items() if k != "G2"},
         "sheet 'Codes': G2: value '1.5', in the copy '0.30000000000000004'"),
        ({C: sub(*GOOD)}, dict(GOOD_CELLS, G2="0.30000000000000004"),
         "G2: should hold the text '0.30000000000000004', holds a float '0.30000000000000004'"),
        ({C: sub(*GOOD)}, dict(GOOD_CELLS, D2=5), "D2: should hold the number 5.0, holds the "
                                                  "string 'Check Code'"),
        # The rest of the package.
        ({C: sub(*GOOD), "styles.xml": sub('style:name="Default"', 'style:name="Default2"')},
         GOOD_CELLS, "zip: 'styles.xml': its directory record differs"),
        ({C: sub(*GOOD), "meta.xml": None}, GOOD_CELLS, "zip: 'meta.xml' is missing from the copy"),
        ({C: sub(*GOOD), "Thumbnails/thumbnail.png": b"\x89PNG"}, GOOD_CELLS,
         "zip: 'Thumbnails/thumbnail.png' is new in the copy"),
    ]


def flat_cases():
    """(edit of the flat file, written cells, what ods_compare.py must say)."""
    g = sub(*GOOD)
    return [
        (g, {k: v for k, v in GOOD_CELLS.items() if k != "C1"},
         "sheet 'Codes': C1: value '7', in the copy '42'"),
        (and_then(g, sub("<dc:title>codes &amp; checks", "<dc:title>codes and checks")),
         GOOD_CELLS, "flat file: differs before the table 'Codes'"),
        (patched("New <text:s/>code", "New  code"), GOOD_CELLS,
         "B1: should hold the text 'New  code\\tx', holds the text 'New code\\tx'"),
        (and_then(g, sub('<text:p>other</text:p>', '<text:p>other</text:p><text:p/>')),
         GOOD_CELLS, "flat file: differs after the table 'Codes'"),
    ]


def main(argv):
    if len(argv) != 1:
        print(__doc__.strip().split("\n")[2])
        return 2
    folder = os.path.join(argv[0], "real-xlsx-ods")
    files, status = checks.fixture_files(folder, (".ods", ".fods"), "no .ods or .fods files in %s")
    if files is None:
        return status
    expect = checks.Expectations()

    with tempfile.TemporaryDirectory(prefix="ods-self-check-") as tmp:
        cells = os.path.join(tmp, "cells.json")

        def write_cells(value):
            with open(cells, "w", encoding="utf-8") as out:
                json.dump(value or {}, out)
            return cells

        def compare(before, after, written=None, sheet="Codes", *more):
            argv = [COMPARE, "--sheet=" + sheet] + list(more)
            if written is not None:
                argv.append("--written=" + write_cells(written))
            return run(argv + ["--", before, after])

        check_real_files(folder, files, tmp, expect, compare, write_cells)

        ods = make_package(os.path.join(tmp, "codes.ods"))
        fods = os.path.join(tmp, "codes.fods")
        with open(fods, "wb") as f:
            f.write(FLAT)
        for src in (ods, fods):
            kind = os.path.splitext(src)[1]
            expect("lint the hand-made " + kind, run([LINT, "--", src]), 0, "")
            expect("compare the hand-made %s with itself" % kind, compare(src, src), 0, "")
            good = rewrite(src, os.path.join(tmp, "good" + kind),
                           {C if kind == ".ods" else "flat": sub(*GOOD)})
            expect("lint the good patch " + kind, run([LINT, "--", good]), 0, "")
            expect("compare the good patch " + kind, compare(src, good, GOOD_CELLS), 0, "")
            for n, (edit, words) in enumerate(lint_cases()):
                bad = rewrite(src, os.path.join(tmp, "lint%d%s" % (n, kind)),
                              {C if kind == ".ods" else "flat": edit})
                expect("lint %s finds '%s'" % (kind, words), run([LINT, "--", bad]), 1, words)

        # The cells file in its other forms: on standard input, and with the
        # {"t", "v"} values the other engines' checks take.
        good = os.path.join(tmp, "good.ods")
        expect("compare: cells on standard input",
               run([COMPARE, "--sheet=Codes", "--written=-", "--", ods, good],
                   json.dumps(GOOD_CELLS).encode()), 0, "")
        typed = {k: {"t": "text" if isinstance(v, str) else "number", "v": v}
                 for k, v in GOOD_CELLS.items()}
        expect("compare: typed cells", compare(ods, good, typed), 0, "")

        for n, (edits, written, words) in enumerate(compare_cases()):
            bad = rewrite(ods, os.path.join(tmp, "compare%d.ods" % n), edits)
            expect("compare case %d" % n, compare(ods, bad, written), 1, words)
        for n, (edit, written, words) in enumerate(flat_cases()):
            bad = rewrite(fods, os.path.join(tmp, "flat%d.fods" % n), {"flat": edit})
            expect("compare flat case %d" % n, compare(fods, bad, written), 1, words)

        check_zip_faults(ods, tmp, expect, compare)

        # What cannot be checked.
        expect("lint: unknown sheet", run([LINT, "--sheet=Nope", "--", ods]), 2, "no sheet named")
        expect("compare: unknown sheet", compare(ods, ods, None, "Nope"), 2,
               "no sheet named 'Nope'")
        for bad_cells in ('{"A1": true}', '{"A0": "x"}', '{"A1": NaN}', '["A1"]'):
            with open(cells, "w") as out:
                out.write(bad_cells)
            expect("compare: bad cells file %s" % bad_cells,
                   run([COMPARE, "--written=" + cells, "--", ods, ods]), 2, cells)
        expect("lint: neither zip nor XML", run([LINT, "--", LINT]), 2,
               "neither a zip package nor an XML file")
        expect("compare: the copy not a spreadsheet", compare(ods, LINT), 1,
               "copy: cannot be read")

    return expect.status()


def check_real_files(folder, files, tmp, expect, compare, write_cells):
    """Every real file lints clean and compares clean with itself, and with
    a copy whose content.xml is written again unchanged; one is patched in
    its row repeated to the sheet's end."""
    for name in files:
        path = os.path.join(folder, name)
        expect("lint " + name, run([LINT, "--", path]), 0, "")
        doc = o.Document(path)
        first = o.table_spans(doc.content())[0][0]
        doc.close()
        copy = shutil.copy(path, os.path.join(tmp, name))
        expect("compare " + name, compare(path, copy, {}, first), 0, "")
        again = rewrite(path, os.path.join(tmp, "again-" + name),
                        {C if name.endswith(".ods") else "flat": lambda d: d})
        expect("compare rewritten " + name, compare(path, again, None, first, "--no-ssconvert"),
               0, "")
    merge = os.path.join(folder, "sheetjs_merge_cells.ods")
    if os.path.exists(merge):
        rest = ('<table:table-row table:number-rows-repeated="1048572" table:style-name="ro1">'
                '<table:table-cell table:number-columns-repeated="16384"/></table:table-row>')
        split = ('<table:table-row table:number-rows-repeated="2" table:style-name="ro1">'
                 '<table:table-cell table:number-columns-repeated="16384"/></table:table-row>'
                 '<table:table-row table:style-name="ro1"><table:table-cell table:number-columns-'
                 'repeated="2"/><table:table-cell office:value-type="float" office:value="-0.5">'
                 '<text:p>-0.5</text:p></table:table-cell><table:table-cell table:number-columns-'
                 'repeated="16381"/></table:table-row>'
                 '<table:table-row table:number-rows-repeated="1048569" table:style-name="ro1">'
                 '<table:table-cell table:number-columns-repeated="16384"/></table:table-row>')
        good = rewrite(merge, os.path.join(tmp, "merge-good.ods"), {C: sub(rest, split)})
        expect("lint patched sheetjs_merge_cells.ods", run([LINT, "--", good]), 0, "")
        expect("compare patched sheetjs_merge_cells.ods", compare(merge, good, {"C7": -0.5},
                                                                  "Merge"), 0, "")
        expect("compare patched sheetjs_merge_cells.ods, the wrong cell",
               compare(merge, good, {"C8": -0.5}, "Merge"), 1,
               ("sheet 'Merge': C7: value type None, in the copy 'float'",
                "C8: should hold the number -0.5, holds no value",
                "ssconvert sheet 'Merge': C7 shows None, in the copy '-0.5'"))
    crlf = os.path.join(folder, "sheetjs_crlf.fods")
    if os.path.exists(crlf):
        # B3 over an empty cell, and a new row after the last.
        end = b"<table:table-cell/>\n    </table:table-row>\n   </table:table>"
        written = (b'<table:table-cell office:value-type="string" calcext:value-type="string">'
                   b"<text:p>Check <text:s/>Code</text:p></table:table-cell>\n    "
                   b'</table:table-row><table:table-row table:style-name="ro2"><table:table-cell '
                   b'office:value-type="float" office:value="12.5"/></table:table-row>\n   '
                   b"</table:table>")
        good = rewrite(crlf, os.path.join(tmp, "crlf-good.fods"), {"flat": sub(end, written)})
        expect("lint patched sheetjs_crlf.fods", run([LINT, "--", good]), 0, "")
        expect("compare patched sheetjs_crlf.fods",
               compare(crlf, good, {"B3": "Check  Code", "A4": 12.5}, "Sheet1"), 0, "")


def check_zip_faults(src, tmp, expect, compare):
    """Faults only a zip writer makes."""
    names = [n for n, _ in ENTRIES]
    deflated = make_package(os.path.join(tmp, "deflated.ods"), mimetype_method=zipfile.ZIP_DEFLATED)
    expect("lint finds mimetype deflated", run([LINT, "--", deflated]), 1,
           "mimetype: compressed (method 8); it must be stored")
    expect("compare finds mimetype deflated", compare(src, deflated), 1,
           "zip: 'mimetype': its directory record differs")
    later = rewrite(src, os.path.join(tmp, "later.ods"), order=names[1:2] + names[:1] + names[2:])
    expect("lint finds mimetype not first", run([LINT, "--", later]), 1,
           "mimetype: not the first entry of the zip (entry 2)")
    expect("compare finds entries reordered", compare(src, later), 1,
           "entries in another order: entry 1 is 'mimetype', in the copy 'content.xml'")
    swapped = names[:2] + [names[3], names[2]] + names[4:]
    expect("compare finds styles and meta swapped",
           compare(src, rewrite(src, os.path.join(tmp, "swapped.ods"), order=swapped)), 1,
           "entry 3 is 'styles.xml', in the copy 'meta.xml'")
    wrong = make_package(os.path.join(tmp, "wrongtype.ods"),
                         [("mimetype", b"application/vnd.oasis.opendocument.text")] + ENTRIES[1:])
    expect("lint finds the wrong mimetype", run([LINT, "--", wrong]), 1,
           ("mimetype: holds b'application/vnd.oasis.opendocument.text'",
            "the document's media-type is"))
    extra = make_package(os.path.join(tmp, "extra.ods"))
    with open(extra, "rb") as f:
        data = f.read()
    # The same package with a 4-byte extra field in mimetype's local header.
    n = struct.unpack_from("<H", data, 26)[0]
    grown = bytearray(data[:28] + struct.pack("<H", 4) + data[30:30 + n] + b"\xfe\xca\x00\x00" +
                      data[30 + n:])
    with zipfile.ZipFile(extra) as z:
        infos = z.infolist()
        start_dir = z.start_dir
    # The directory moves by 4 bytes, and so does every entry after the first.
    struct.pack_into("<I", grown, len(grown) - 6, start_dir + 4)
    pos = start_dir + 4
    for info in infos:
        if info.header_offset:
            struct.pack_into("<I", grown, pos + 42, info.header_offset + 4)
        nlen, elen, clen = struct.unpack_from("<HHH", grown, pos + 28)
        pos += 46 + nlen + elen + clen
    with open(extra, "wb") as f:
        f.write(grown)
    expect("lint finds an extra field in mimetype", run([LINT, "--", extra]), 1,
           "mimetype: its local header has an extra field (4 bytes)")
    unlisted = make_package(os.path.join(tmp, "unlisted.ods"),
                            ENTRIES + [("Pictures/a.png", b"\x89PNG")])
    expect("lint finds an entry the manifest leaves out", run([LINT, "--", unlisted]), 1,
           "does not list 'Pictures/a.png', which is in the zip")
    gone = make_package(os.path.join(tmp, "gone.ods"),
                        [e for e in ENTRIES if e[0] != "meta.xml"])
    expect("lint finds a listed file missing", run([LINT, "--", gone]), 1,
           "lists 'meta.xml', which is not in the zip")
    broken = rewrite(src, os.path.join(tmp, "broken-styles.ods"),
                     {"styles.xml": lambda d: d[:-10]})
    expect("lint finds styles.xml not well-formed", run([LINT, "--", broken]), 1,
           "styles.xml: not well-formed")
    crc = rewrite(src, os.path.join(tmp, "crc.ods"))
    info, at = entry_data_offset(crc, "styles.xml")
    with open(crc, "rb") as f:
        f.seek(at + info.compress_size // 2)
        byte = f.read(1)
    patch_bytes(crc, at + info.compress_size // 2, bytes([byte[0] ^ 0x55]))
    expect("lint finds a bad CRC", run([LINT, "--", crc]), 1, "'styles.xml' cannot be read")
    local = rewrite(src, os.path.join(tmp, "local.ods"))
    info, _ = entry_data_offset(local, "meta.xml")
    patch_bytes(local, info.header_offset + 14, struct.pack("<I", info.CRC ^ 1))
    expect("lint finds a local header that disagrees", run([LINT, "--", local]), 1,
           "'meta.xml': CRC and sizes")
    twice = rewrite(src, os.path.join(tmp, "twice.ods"), order=names + ["meta.xml"])
    expect("lint finds a name twice", run([LINT, "--", twice]), 1, "two entries named 'meta.xml'")
    expect("compare finds a name twice", compare(src, twice), 1, "a name stands twice")
    comment = rewrite(src, os.path.join(tmp, "comment.ods"), comment=b"written")
    expect("compare finds a new archive comment", compare(src, comment), 1,
           "archive comment b'', in the copy b'written'")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
