"""Writes a workbook with python3-xlwt, which saves formulas without
calculating them, for tests of what a formula without a saved result reads
as: sheet "Codes" holds each argument in column A from row 1, a text that
starts with "=" as a formula.

usage: xlwt_book.py [--] OUT CELL...
"""

import argparse

import xlwt


def main(out, cells):
    book = xlwt.Workbook()
    sheet = book.add_sheet("Codes")
    for row, text in enumerate(cells):
        sheet.write(row, 0, xlwt.Formula(text[1:]) if text.startswith("=") else text)
    book.save(out)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("out")
    parser.add_argument("cells", nargs="*")
    args = parser.parse_args()
    main(args.out, args.cells)
