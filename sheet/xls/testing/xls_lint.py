#!/usr/bin/python3
"""Checks that the records of a BIFF8 workbook interlock.

usage: xls_lint.py WORKBOOK [--sheet NAME ...]

Every BOUNDSHEET must point at a BOF and no record may hold more than 8,224
bytes; the SST's counts must match its strings, LABELSST cells must index into
it and EXTSST must point at string starts. The cell table of each sheet named
with --sheet (by default every sheet that has an INDEX record) must be
consistent: INDEX right after the BOF with its DBCELL and DEFCOLWIDTH
positions, DBCELLs that point back at their rows and cells, at most 32 rows a
block, cells sorted and unique, inside DIMENSIONS and inside their ROW.

Prints one line per fault. Exit status: 0 clean (and silent), 1 faults found,
2 the file cannot be checked (unreadable, not BIFF8, encrypted) or bad usage.
"""

import argparse
import os
import struct
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
sys.path.insert(1, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "testing"))  # checks.py
import checks  # noqa: E402
import xls_records as x  # noqa: E402
from xls_records import cell_name, record_name


def check_record_sizes(wb, faults):
    for r in wb.records:
        if len(r.data) > x.MAX_RECORD_DATA:
            faults.append("%s at 0x%X holds %d bytes, over %d" %
                          (record_name(r.type), r.pos, len(r.data), x.MAX_RECORD_DATA))


def check_sheet_offsets(wb, faults):
    for s in wb.sheets:
        i = wb.by_pos.get(s.pos)
        if i is None or wb.records[i].type != x.BOF:
            faults.append("%s: BOUNDSHEET offset 0x%X is not the start of a BOF record" %
                          (s.label(), s.pos))
        elif i < wb.globals_stop:
            faults.append("%s: BOUNDSHEET offset 0x%X points into the globals" % (s.label(), s.pos))
    seen = {}
    for s in wb.sheets:
        if s.start is not None:
            if s.pos in seen:
                faults.append("%s: same BOF as %s" % (s.label(), seen[s.pos].label()))
            seen[s.pos] = s


def check_strings(wb, faults):
    sst_at = wb.find(x.SST, 0, wb.globals_stop)
    labels = [r for r in wb.records[wb.globals_stop:] if r.type == x.LABELSST]
    if not sst_at:
        if labels:
            faults.append("%d LABELSST cells but no SST" % len(labels))
        return
    if len(sst_at) > 1:
        faults.append("%d SST records in the globals" % len(sst_at))
    total, unique, strings, sst_faults = x.parse_sst(wb.records, sst_at[0])
    faults.extend(sst_faults)
    if not sst_faults and unique != len(strings):
        faults.append("SST cstUnique is %d but it holds %d strings" % (unique, len(strings)))
    if total < len(labels):
        faults.append("SST cstTotal is %d but the workbook has %d LABELSST cells" %
                      (total, len(labels)))
    for r in labels:
        if len(r.data) >= 10:
            isst = struct.unpack_from("<I", r.data, 6)[0]
            if isst >= unique:
                row, col = struct.unpack_from("<HH", r.data, 0)
                faults.append("LABELSST %s at 0x%X: string %d but cstUnique is %d" %
                              (cell_name(row, col), r.pos, isst, unique))
    ext_at = wb.find(x.EXTSST, 0, wb.globals_stop)
    if ext_at and not sst_faults:
        check_extsst(wb.records[ext_at[0]], strings, faults)


def check_extsst(rec, strings, faults):
    d = rec.data
    if len(d) < 2 or (len(d) - 2) % 8:
        faults.append("EXTSST at 0x%X has a bad size %d" % (rec.pos, len(d)))
        return
    dsst = struct.unpack_from("<H", d, 0)[0]
    buckets = (len(d) - 2) // 8
    if dsst == 0:
        faults.append("EXTSST at 0x%X: zero strings per bucket" % rec.pos)
        return
    # Excel pads EXTSST with unused buckets, so only the buckets that start a
    # group of strings are read; there must be one for every group.
    wanted = -(-len(strings) // dsst)
    if buckets < wanted:
        faults.append("EXTSST at 0x%X: %d buckets of %d for %d strings (want %d)" %
                      (rec.pos, buckets, dsst, len(strings), wanted))
    for k in range(min(buckets, wanted)):
        ib, cb = struct.unpack_from("<IH", d, 2 + 8 * k)
        s = strings[k * dsst]
        if ib != s.pos or cb != s.pos - s.record_pos:
            faults.append("EXTSST bucket %d: points at 0x%X (+%d in its record), string %d "
                          "starts at 0x%X (+%d)" %
                          (k, ib, cb, k * dsst, s.pos, s.pos - s.record_pos))


class CellTableCheck:
    """Walks one worksheet's records and checks its cell table."""

    def __init__(self, wb, sheet, faults):
        self.wb = wb
        self.sheet = sheet
        self.faults = faults

    def fault(self, text):
        self.faults.append("%s: %s" % (self.sheet.label(), text))

    def run(self):
        wb, s = self.wb, self.sheet
        recs = wb.records
        idx = x.top_level(recs, s.start, s.stop)
        after_bof = [i for i in idx[1:] if recs[i].type != x.UNCALCED]
        index = recs[after_bof[0]] if after_bof and recs[after_bof[0]].type == x.INDEX else None
        if index is None:
            if any(recs[i].type == x.INDEX for i in idx):
                self.fault("INDEX is not the first record after BOF")
            else:
                self.fault("no INDEX record")
        dims = [recs[i] for i in idx if recs[i].type == x.DIMENSIONS]
        defcolwidth = [recs[i] for i in idx if recs[i].type == x.DEFCOLWIDTH]
        if len(dims) != 1:
            self.fault("%d DIMENSIONS records" % len(dims))
        dim = struct.unpack_from("<IIHH", dims[0].data, 0) if dims and len(dims[0].data) >= 12 \
            else None

        rows = {}  # row number -> ROW record
        blocks = []  # (ROW records, cell records, DBCELL record or None)
        block_rows, block_cells = [], []
        last = None  # (row, last column) of the previous cell
        for i in idx:
            r = recs[i]
            if r.type == x.ROW:
                if block_cells:
                    blocks.append((block_rows, block_cells, None))
                    block_rows, block_cells = [], []
                rw, cmic, cmac = struct.unpack_from("<HHH", r.data, 0)
                if rw in rows:
                    self.fault("two ROW records for row %d (0x%X, 0x%X)" %
                               (rw + 1, rows[rw][0].pos, r.pos))
                rows[rw] = (r, cmic, cmac)
                block_rows.append((r, rw))
            elif r.type == x.DBCELL:
                blocks.append((block_rows, block_cells, r))
                block_rows, block_cells = [], []
            elif r.type in x.CELL_TYPES:
                span = x.cell_span(r)
                if span is None:
                    self.fault("%s at 0x%X is too short" % (record_name(r.type), r.pos))
                    continue
                row, first, lastcol = span
                where = "%s %s at 0x%X" % (record_name(r.type), cell_name(row, first), r.pos)
                if r.type in (x.MULRK, x.MULBLANK):
                    width = 6 if r.type == x.MULRK else 2
                    if lastcol <= first:
                        self.fault("%s: colLast %d is not after colFirst %d" %
                                   (where, lastcol, first))
                    elif (len(r.data) - 6) != width * (lastcol - first + 1):
                        self.fault("%s: %d bytes do not hold columns %d..%d" %
                                   (where, len(r.data), first, lastcol))
                if last is not None and (row, first) <= last:
                    self.fault("%s is not after %s (cells out of order or repeated)" %
                               (where, cell_name(*last)))
                last = (row, max(first, lastcol))
                if dim and not (dim[0] <= row < dim[1] and dim[2] <= first and lastcol < dim[3]):
                    self.fault("%s is outside DIMENSIONS rows %d..%d columns %d..%d" %
                               (where, dim[0], dim[1], dim[2], dim[3]))
                block_cells.append((r, row))
        if block_rows or block_cells:
            blocks.append((block_rows, block_cells, None))

        for block_rows, block_cells, _ in blocks:
            for r, row in block_cells:
                span = x.cell_span(r)
                where = "%s %s at 0x%X" % (record_name(r.type), cell_name(row, span[1]), r.pos)
                if row not in rows:
                    self.fault("%s has no ROW record" % where)
                    continue
                _, cmic, cmac = rows[row]
                if not (cmic <= span[1] and span[2] < cmac):
                    self.fault("%s is outside its ROW's columns %d..%d" % (where, cmic, cmac))
        if index is not None:
            self.check_blocks(blocks)
            self.check_index(index, blocks, rows, defcolwidth)

    def check_blocks(self, blocks):
        for block_rows, block_cells, dbcell in blocks:
            first = block_rows[0][0] if block_rows else (block_cells[0][0] if block_cells else None)
            if dbcell is None:
                self.fault("block from 0x%X is not closed by a DBCELL" % first.pos)
                continue
            if not block_rows:
                self.fault("DBCELL at 0x%X closes a block without ROW records" % dbcell.pos)
                continue
            if len(block_rows) > 32:
                self.fault("DBCELL at 0x%X closes a block of %d rows, over 32" %
                           (dbcell.pos, len(block_rows)))
            block_row_numbers = {rw for _, rw in block_rows}
            for r, row in block_cells:
                if row not in block_row_numbers:
                    self.fault("%s at 0x%X (row %d) is in a block whose ROW records do not "
                               "include its row" % (record_name(r.type), r.pos, row + 1))
            d = dbcell.data
            if len(d) < 4 or (len(d) - 4) % 2:
                self.fault("DBCELL at 0x%X has a bad size %d" % (dbcell.pos, len(d)))
                continue
            back = struct.unpack_from("<I", d, 0)[0]
            if dbcell.pos - back != block_rows[0][0].pos:
                self.fault("DBCELL at 0x%X: dbRtrw %d points at 0x%X, the block's first ROW is "
                           "at 0x%X" % (dbcell.pos, back, dbcell.pos - back, block_rows[0][0].pos))
            steps = [struct.unpack_from("<H", d, 4 + 2 * k)[0] for k in range((len(d) - 4) // 2)]
            if len(steps) != len(block_rows):
                self.fault("DBCELL at 0x%X: %d cell offsets for %d rows" %
                           (dbcell.pos, len(steps), len(block_rows)))
                continue
            first_cell = {}
            for r, row in block_cells:
                first_cell.setdefault(row, r.pos)
            # The first step counts from the end of the block's first ROW record,
            # each later one from the previous row's first cell.
            base = block_rows[0][0].end
            for (row_rec, rw), step in zip(block_rows, steps):
                if rw not in first_cell:
                    continue
                if base + step != first_cell[rw]:
                    self.fault("DBCELL at 0x%X: offset for row %d leads to 0x%X, its first cell "
                               "is at 0x%X" % (dbcell.pos, rw + 1, base + step, first_cell[rw]))
                base = first_cell[rw]

    def check_index(self, index, blocks, rows, defcolwidth):
        d = index.data
        if len(d) < 16 or len(d) % 4:
            self.fault("INDEX at 0x%X has a bad size %d" % (index.pos, len(d)))
            return
        _, rw_mic, rw_mac, ib_xf = struct.unpack_from("<IIII", d, 0)
        entries = [struct.unpack_from("<I", d, 16 + 4 * k)[0] for k in range((len(d) - 16) // 4)]
        want_mic, want_mac = (min(rows), max(rows) + 1) if rows else (0, 0)
        if (rw_mic, rw_mac) != (want_mic, want_mac):
            self.fault("INDEX rows %d..%d, the ROW records span %d..%d" %
                       (rw_mic, rw_mac, want_mic, want_mac))
        if not defcolwidth:
            self.fault("INDEX ibXF 0x%X but the sheet has no DEFCOLWIDTH" % ib_xf)
        elif ib_xf != defcolwidth[0].pos:
            self.fault("INDEX ibXF 0x%X, DEFCOLWIDTH is at 0x%X" % (ib_xf, defcolwidth[0].pos))
        dbcells = [b[2].pos for b in blocks if b[2] is not None]
        for k, pos in enumerate(entries):
            i = self.wb.by_pos.get(pos)
            if i is None or self.wb.records[i].type != x.DBCELL:
                self.fault("INDEX entry %d: 0x%X is not a DBCELL record" % (k, pos))
        if entries != dbcells and all(self.wb.by_pos.get(p) is not None for p in entries):
            self.fault("INDEX lists %d DBCELLs, the sheet has %d (or in another order)" %
                       (len(entries), len(dbcells)))


def lint(path, sheet_names):
    """Returns the fault lines; raises Unreadable when the file cannot be
    checked, or only in part (with the faults found until then)."""
    _, _, data = x.read_workbook(path)
    wb = x.Workbook(data)
    faults = []
    check_record_sizes(wb, faults)
    check_sheet_offsets(wb, faults)
    if wb.encrypted:
        raise x.Unreadable("workbook is encrypted (%s): only record sizes and sheet offsets "
                           "checked" % wb.encrypted, found=faults)
    check_strings(wb, faults)
    if sheet_names:
        chosen = []
        for name in sheet_names:
            found = [s for s in wb.sheets if s.name.casefold() == name.casefold()]
            if not found:
                raise x.Unreadable("no sheet named '%s'" % name)
            chosen.extend(found)
    else:
        chosen = [s for s in wb.sheets if s.start is not None and
                  any(wb.records[i].type == x.INDEX for i in x.top_level(wb.records, s.start, s.stop))]
    for s in chosen:
        if s.start is None:
            continue  # already reported as a bad offset
        if x.bof_kind(wb.records[s.start]) != 0x0010:
            faults.append("%s is not a worksheet" % s.label())
            continue
        CellTableCheck(wb, s, faults).run()
    return faults


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("workbook")
    parser.add_argument("--sheet", action="append", default=[], metavar="NAME",
                        help="a sheet whose cell table is checked (repeatable)")
    args = parser.parse_args(argv)
    return checks.lint_status(lint, args.workbook, args.sheet)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
