#!/usr/bin/python3
"""Shows that xls_lint.py and xls_compare.py pass good workbooks and catch bad ones.

usage: self_check.py FIXTURES_DIR

Runs both tools over every workbook in the folder (a workbook against an exact
copy of itself must compare clean; every readable BIFF8 workbook must lint
clean; the others must be refused with their reason), then damages copies of
some in a temporary folder and checks that each fault is reported. Exit status
0 when every case behaves, 1 otherwise. Without the folder it exits 77, which
ctest reports as skipped, except where the environment has CI=true: there a
missing folder is a failure (1), as it is for the tests of the engines
(sheet/testing/test_files.h), so that a CI run cannot pass without the
workbooks.
"""

import json
import os
import shutil
import struct
import sys
import tempfile

import olefile

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
sys.path.insert(1, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "testing"))  # checks.py
import checks  # noqa: E402
import xls_records as x  # noqa: E402
from checks import run  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
LINT = os.path.join(HERE, "xls_lint.py")
COMPARE = os.path.join(HERE, "xls_compare.py")

# What the tools say of the fixtures they cannot check: file -> (exit status, words).
REFUSED = {
    "corrupt_truncated_ole_msat.xls": (2, "corrupt compound file"),
    "encrypted_rc4_password_is_password.xls": (2, "encrypted (RC4)"),
    "excel95_biff7_japanese_2sheets.xls": (2, "BIFF5/7"),
    "excel_biff4_raw_worksheet.xls": (2, "not a compound file"),
}


def first_sheet(path):
    _, _, data = x.read_workbook(path)
    return x.Workbook(data).sheets[0].name


# -- damage: each takes the Workbook stream and returns it changed, same size --


def records_of(data):
    return x.Workbook(data)


def patch(data, pos, fmt, value):
    d = bytearray(data)
    struct.pack_into(fmt, d, pos, value)
    return bytes(d)


def nth(wb, rtype, n=0, start=0):
    return [r for r in wb.records[start:] if r.type == rtype][n]


def flip_boundsheet(data):
    wb = records_of(data)
    s = wb.sheets[-1]
    return patch(data, s.rec.pos + 4, "<I", s.pos + 1)


def drop_dbcell(data):
    wb = records_of(data)
    return patch(data, nth(wb, x.DBCELL).pos, "<H", 0x0FFF)


def unsort_cells(data):
    """Swaps two neighbouring cells of one row that have the same size."""
    wb = records_of(data)
    recs = wb.records
    for p, q in zip(recs, recs[1:]):
        if p.type in x.CELL_TYPES and q.type in x.CELL_TYPES and len(p.data) == len(q.data) \
                and x.cell_span(p)[0] == x.cell_span(q)[0]:
            d = bytearray(data)
            n = 4 + len(p.data)
            d[p.pos:p.pos + n], d[q.pos:q.pos + n] = data[q.pos:q.pos + n], data[p.pos:p.pos + n]
            return bytes(d)
    raise AssertionError("no two neighbouring cells of one size")


def overcount_sst(data):
    sst = nth(records_of(data), x.SST)
    return patch(data, sst.pos + 8, "<I", struct.unpack_from("<I", sst.data, 4)[0] + 1)


def raise_sst_total(data):
    sst = nth(records_of(data), x.SST)
    return patch(data, sst.pos + 4, "<I", struct.unpack_from("<I", sst.data, 0)[0] + 1)


def undercount_sst_total(data):
    sst = nth(records_of(data), x.SST)
    return patch(data, sst.pos + 4, "<I", 1)


def shift_extsst(data):
    ext = nth(records_of(data), x.EXTSST)
    return patch(data, ext.pos + 6, "<I", struct.unpack_from("<I", ext.data, 2)[0] + 1)


def shrink_dimensions(data):
    dim = nth(records_of(data), x.DIMENSIONS)
    return patch(data, dim.pos + 14, "<H", struct.unpack_from("<H", dim.data, 10)[0] - 1)


def shrink_row(data):
    row = nth(records_of(data), x.ROW)
    return patch(data, row.pos + 8, "<H", struct.unpack_from("<H", row.data, 2)[0])


def collapse_mulrk(data):
    mul = nth(records_of(data), x.MULRK)
    first = struct.unpack_from("<H", mul.data, 2)[0]
    return patch(data, mul.end - 2, "<H", first)


def stale_index(data):
    idx = nth(records_of(data), x.INDEX)
    return patch(data, idx.pos + 4 + 12, "<I", struct.unpack_from("<I", idx.data, 12)[0] + 4)


def oversize_sst(data):
    """The SST swallows its first CONTINUE, making one record over the limit."""
    wb = records_of(data)
    sst = nth(wb, x.SST)
    cont = wb.records[wb.records.index(sst) + 1]
    return patch(data, sst.pos + 2, "<H", len(sst.data) + 4 + len(cont.data))


def change_number(data):
    """Changes the value of the last RK cell of the last sheet."""
    rk = [r for r in records_of(data).records if r.type == x.RK][-1]
    return patch(data, rk.pos + 4 + 6, "<I", struct.unpack_from("<I", rk.data, 6)[0] ^ 0x100)


def change_xf(data):
    xf = nth(records_of(data), 0x00E0, 20)
    return patch(data, xf.pos + 4, "<H", struct.unpack_from("<H", xf.data, 0)[0] ^ 1)


def damaged_copy(src, folder, name, damage, stream=None):
    dst = os.path.join(folder, name)
    shutil.copyfile(src, dst)
    ole = olefile.OleFileIO(dst, write_mode=True)
    entry = stream or x.workbook_stream_name(ole, dst)
    data = ole.openstream(entry).read()
    ole.write_stream(entry, damage(data))
    ole.close()
    return dst


def flip_summary(data):
    return bytes([data[0] ^ 0xFF]) + data[1:]


def main(argv):
    if len(argv) != 1:
        print(__doc__.strip().split("\n")[2])
        return 2
    fixtures = argv[0]
    files, status = checks.fixture_files(fixtures, ".xls", "no .xls fixtures in %s")
    if files is None:
        return status
    expect = checks.Expectations()
    for f in files:
        path = os.path.join(fixtures, f)
        status, words = REFUSED.get(f, (0, ""))
        expect("lint " + f, run([LINT, path]), status, words)
        written = first_sheet(path) if f not in REFUSED else "Sheet1"
        with tempfile.TemporaryDirectory(prefix="xls-self-check-") as folder:
            copy = os.path.join(folder, f)
            shutil.copyfile(path, copy)
            expect("compare " + f, run([COMPARE, path, copy, "--written", written]), status, words)

    def fixture(name):
        return os.path.join(fixtures, name)

    dual = fixture("dual_stream_book_and_workbook.xls")
    names = fixture("excel2003_defined_names_formulas.xls")
    chinese = fixture("excel2000_chinese_4sheets_sst_continue.xls")
    long_strings = fixture("excel_long_strings_sst_continue.xls")
    dates = fixture("excel2000_dates.xls")
    # (fixture, damage, what xls_lint.py must say)
    lint_cases = [
        (names, flip_boundsheet, "is not the start of a BOF record"),
        (dual, drop_dbcell, "is not a DBCELL record"),
        (dual, drop_dbcell, "is not closed by a DBCELL"),
        (dual, unsort_cells, "cells out of order or repeated"),
        (chinese, overcount_sst, "cstUnique is"),
        (chinese, undercount_sst_total, "cstTotal is 1"),
        (chinese, shift_extsst, "EXTSST bucket 0"),
        (dual, shrink_dimensions, "is outside DIMENSIONS"),
        (dual, shrink_row, "outside its ROW's columns"),
        (dates, collapse_mulrk, "is not after colFirst"),
        (names, stale_index, "ibXF"),
        (long_strings, oversize_sst, "over 8224"),
    ]
    with tempfile.TemporaryDirectory(prefix="xls-self-check-") as folder:
        for n, (src, damage, words) in enumerate(lint_cases):
            bad = damaged_copy(src, folder, "lint%d.xls" % n, damage)
            expect("lint finds %s in %s" % (damage.__name__, os.path.basename(src)),
                   run([LINT, bad]), 1, words)

        # (fixture, written sheet, damage, stream, what xls_compare.py must say)
        compare_cases = [
            (names, "Sheet1", change_number, None, "xlrd sheet 'Seamus O'Reilly': A1 was"),
            (names, "Sheet1", change_number, None, "sheet 4 'Seamus O'Reilly': RK at"),
            (names, "Sheet1", change_xf, None, "globals: XF at"),
            (names, "Sheet1", flip_boundsheet, None, "copy's BOUNDSHEET offset"),
            (names, "Sheet2", stale_index, None, "INDEX at 0x"),
            (names, "Sheet1", flip_summary, "\x05SummaryInformation",
             "stream '\x05SummaryInformation' differs"),
            (dual, "Report 1", drop_dbcell, None, "(written): record 0x0FFF"),
        ]
        for n, (src, written, damage, stream, words) in enumerate(compare_cases):
            bad = damaged_copy(src, folder, "compare%d.xls" % n, damage, stream)
            expect("compare finds %s in %s" % (damage.__name__, os.path.basename(src)),
                   run([COMPARE, src, bad, "--written", written]), 1, words)

        # A value written into the written sheet passes when the JSON names it, and
        # only then; the SST's counts may change there without complaint.
        bad = damaged_copy(names, folder, "written.xls", change_number)
        cells = os.path.join(folder, "cells.json")
        with open(cells, "w") as f:
            json.dump({"A1": {"t": "number", "v": 123.0}}, f)
        expect("compare: a listed cell with the wrong value",
               run([COMPARE, names, bad, "--written", "Seamus O'Reilly", "--cells", cells]), 1,
               "A1 should hold number 123.0")
        import xlrd
        value = xlrd.open_workbook(bad).sheet_by_name("Seamus O'Reilly").cell_value(0, 0)
        with open(cells, "w") as f:
            json.dump({"A1": {"t": "number", "v": value}}, f)
        expect("compare: a listed cell with its written value",
               run([COMPARE, names, bad, "--written", "Seamus O'Reilly", "--cells", cells]), 0, "")
        expect("compare: an unlisted change in the written sheet",
               run([COMPARE, names, bad, "--written", "Seamus O'Reilly"]), 1, "A1 was")
        bad = damaged_copy(chinese, folder, "sst.xls", raise_sst_total)
        expect("compare: the SST may change",
               run([COMPARE, chinese, bad, "--written", "questions", "--no-ssconvert"]), 0, "")

        # A copy without the stale BIFF5 stream, as the engine writes dual files.
        stripped = os.path.join(folder, "stripped.xls")
        make_without_book(dual, stripped)
        expect("compare: Book left out",
               run([COMPARE, dual, stripped, "--written", "Report 1", "--dropped", "Book"]), 0, "")
        expect("compare: Book left out unasked",
               run([COMPARE, dual, stripped, "--written", "Report 1"]), 1,
               "'Book' is missing from the copy")

        with open(cells, "w") as f:
            f.write('{"A1": {"t": "date", "v": 1}}')
        expect("compare: bad cells file",
               run([COMPARE, names, names, "--written", "Sheet1", "--cells", cells]), 2, "bad cell")
        expect("lint: unknown sheet", run([LINT, names, "--sheet", "Nope"]), 2, "no sheet named")
        expect("compare: unknown sheet", run([COMPARE, names, names, "--written", "Nope"]), 2,
               "no sheet named")

    return expect.status()


def make_without_book(src, dst):
    """Writes src without its root "Book" stream, the way the engine copies a file
    that holds both streams. olefile cannot delete a stream, so the entry is
    unlinked from its siblings' tree in the directory sectors by hand; the
    stream's sectors are left unreferenced, which readers tolerate."""
    ole = olefile.OleFileIO(src)
    sid = ole.root.kids_dict.get("book").sid
    per_sector = ole.sectorsize // 128
    chain = [ole.first_dir_sector]
    while len(chain) * per_sector <= max(e.sid for e in ole.direntries if e):
        chain.append(ole.fat[chain[-1]])
    offset = lambda i: (chain[i // per_sector] + 1) * ole.sectorsize + (i % per_sector) * 128
    ole.close()
    with open(src, "rb") as f:
        d = bytearray(f.read())
    links = lambda i: list(struct.unpack_from("<III", d, offset(i) + 68))
    none = 0xFFFFFFFF
    left, right, _ = links(sid)
    if left == none or right == none:
        replacement = right if left == none else left
    else:
        replacement, node = left, left
        while links(node)[1] != none:
            node = links(node)[1]
        struct.pack_into("<I", d, offset(node) + 72, right)
    for i in range(len(chain) * per_sector):
        for k in range(3):
            if d[offset(i) + 66] and links(i)[k] == sid:
                struct.pack_into("<I", d, offset(i) + 68 + 4 * k, replacement)
    entry = offset(sid)
    d[entry:entry + 128] = bytes(68) + b"\xff" * 12 + bytes(48)
    with open(dst, "xb") as f:
        f.write(d)
    return True


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
