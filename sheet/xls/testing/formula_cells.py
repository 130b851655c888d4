"""Lists the formula cells of a BIFF8 workbook, one "SHEET<TAB>ADDRESS" line
each, for tests that compare engines: a formula's cached result is what one
engine reads, the other recalculates it."""

import os
import struct
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
sys.path.insert(1, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "testing"))  # checks.py
import xls_records as x  # noqa: E402


def main(path):
    ole, name, data = x.read_workbook(path)
    book = x.Workbook(data)
    for sheet in book.sheets:
        if sheet.start is None:
            continue
        for i in x.top_level(book.records, sheet.start, sheet.stop):
            r = book.records[i]
            if r.type == x.FORMULA and len(r.data) >= 4:
                row, col = struct.unpack_from("<HH", r.data, 0)
                print("%s\t%s" % (sheet.name, x.cell_name(row, col)))


if __name__ == "__main__":
    main(sys.argv[-1])
