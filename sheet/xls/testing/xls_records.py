"""BIFF8 record reading for the workbook checks (xls_lint.py, xls_compare.py).

Written from the file format alone and kept apart from the engine, so that the
checks judge the engine's output with an independent reading of the records.
Faults in the input are raised as Unreadable with a message meant for a person.
"""

import struct

import olefile

from checks import Unreadable  # noqa: F401

# Record types the checks look at.
BOF = 0x0809
EOF = 0x000A
CONTINUE = 0x003C
FILEPASS = 0x002F
BOUNDSHEET = 0x0085
SST = 0x00FC
EXTSST = 0x00FF
LABELSST = 0x00FD
INDEX = 0x020B
DBCELL = 0x00D7
DIMENSIONS = 0x0200
ROW = 0x0208
DEFCOLWIDTH = 0x0055
UNCALCED = 0x005E
RECALCID = 0x01C1
DSF = 0x0161
BLANK = 0x0201
NUMBER = 0x0203
LABEL = 0x0204
BOOLERR = 0x0205
RK = 0x027E
MULRK = 0x00BD
MULBLANK = 0x00BE
FORMULA = 0x0006
RSTRING = 0x00D6
STRING = 0x0207
SHRFMLA = 0x04BC
ARRAY = 0x0221
TABLE = 0x0236

CELL_TYPES = {BLANK, NUMBER, LABEL, BOOLERR, RK, LABELSST, MULRK, MULBLANK, FORMULA, RSTRING}
# Records that belong to a sheet's cell table besides the cells themselves.
CELL_TABLE_TYPES = CELL_TYPES | {ROW, DBCELL, STRING, SHRFMLA, ARRAY, TABLE}

NAMES = {
    BOF: "BOF", EOF: "EOF", CONTINUE: "CONTINUE", FILEPASS: "FILEPASS",
    BOUNDSHEET: "BOUNDSHEET", SST: "SST", EXTSST: "EXTSST", LABELSST: "LABELSST",
    INDEX: "INDEX", DBCELL: "DBCELL", DIMENSIONS: "DIMENSIONS", ROW: "ROW",
    DEFCOLWIDTH: "DEFCOLWIDTH", UNCALCED: "UNCALCED", RECALCID: "RECALCID", DSF: "DSF",
    BLANK: "BLANK", NUMBER: "NUMBER", LABEL: "LABEL", BOOLERR: "BOOLERR", RK: "RK",
    MULRK: "MULRK", MULBLANK: "MULBLANK", FORMULA: "FORMULA", RSTRING: "RSTRING",
    STRING: "STRING", SHRFMLA: "SHRFMLA", ARRAY: "ARRAY", TABLE: "TABLE",
    0x0022: "DATEMODE", 0x0042: "CODEPAGE", 0x005C: "WRITEACCESS", 0x008C: "COUNTRY",
    0x00E0: "XF", 0x0031: "FONT", 0x041E: "FORMAT", 0x0018: "NAME", 0x0293: "STYLE",
    0x0017: "EXTERNSHEET", 0x01AE: "SUPBOOK", 0x00E5: "MERGEDCELLS", 0x00EB: "MSODRAWINGGROUP",
    0x000D: "CALCMODE", 0x000C: "CALCCOUNT", 0x0863: "BOOKEXT", 0x01BA: "CODENAME",
}

MAX_RECORD_DATA = 8224
BIFF8_VERSION = 0x0600


def record_name(rtype):
    return NAMES.get(rtype, "record 0x%04X" % rtype)


class Record:
    __slots__ = ("pos", "type", "data")

    def __init__(self, pos, rtype, data):
        self.pos = pos
        self.type = rtype
        self.data = data

    @property
    def end(self):
        return self.pos + 4 + len(self.data)

    def __repr__(self):
        return "%s at 0x%X" % (record_name(self.type), self.pos)


def open_compound_file(path):
    """Opens the compound file strictly: any defect olefile knows of is an error."""
    try:
        with open(path, "rb") as f:
            head = f.read(8)
    except OSError as e:
        raise Unreadable("%s: cannot read: %s" % (path, e.strerror))
    if head != olefile.MAGIC:
        raise Unreadable("%s: not a compound file (no OLE2 signature)" % path)
    try:
        return olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
    except Exception as e:  # olefile raises bare IOError/OSError and others on corruption.
        raise Unreadable("%s: corrupt compound file: %s" % (path, e))


def workbook_stream_name(ole, path):
    """The BIFF8 stream: "Workbook" as other writers spell it, at the root."""
    for entry in ole.listdir(streams=True, storages=False):
        if len(entry) == 1 and entry[0].lower() == "workbook":
            return entry
    if ole.exists("Book"):
        raise Unreadable("%s: only a BIFF5/7 'Book' stream, no BIFF8 'Workbook'" % path)
    raise Unreadable("%s: no 'Workbook' stream" % path)


def read_workbook(path):
    """Returns (ole, stream entry, stream bytes)."""
    ole = open_compound_file(path)
    name = workbook_stream_name(ole, path)
    try:
        data = ole.openstream(name).read()
    except Exception as e:
        raise Unreadable("%s: cannot read the '%s' stream: %s" % (path, name[0], e))
    return ole, name, data


def split_records(data):
    """All records of a stream, in order. A record cut off by the stream's end
    is an error, since no reader can make sense of what follows."""
    records = []
    pos = 0
    n = len(data)
    while pos < n:
        if pos + 4 > n:
            raise Unreadable("stream ends inside a record header at 0x%X" % pos)
        rtype, size = struct.unpack_from("<HH", data, pos)
        if pos + 4 + size > n:
            raise Unreadable("%s at 0x%X runs past the stream's end" % (record_name(rtype), pos))
        records.append(Record(pos, rtype, data[pos + 4:pos + 4 + size]))
        pos += 4 + size
    return records


def bof_version(rec):
    return struct.unpack_from("<H", rec.data, 0)[0] if len(rec.data) >= 2 else None


def bof_kind(rec):
    return struct.unpack_from("<H", rec.data, 2)[0] if len(rec.data) >= 4 else None


def substream_end(records, start):
    """Index just past the EOF that closes the substream opened at records[start];
    substreams nested inside (embedded charts) are skipped over."""
    depth = 0
    for i in range(start, len(records)):
        if records[i].type == BOF:
            depth += 1
        elif records[i].type == EOF:
            depth -= 1
            if depth == 0:
                return i + 1
    raise Unreadable("substream at 0x%X has no EOF" % records[start].pos)


def top_level(records, start, stop):
    """Indexes of the records of a substream that are not inside a nested one."""
    depth = 0
    out = []
    for i in range(start, stop):
        t = records[i].type
        if depth == 1 or i == start:
            out.append(i)
        if t == BOF:
            depth += 1
        elif t == EOF:
            depth -= 1
    return out


def decode_short_string(data, off, cch_size):
    """A ShortXLUnicodeString (cch_size 1) or XLUnicodeString (cch_size 2)."""
    cch = data[off] if cch_size == 1 else struct.unpack_from("<H", data, off)[0]
    flags = data[off + cch_size]
    start = off + cch_size + 1
    if flags & 1:
        return data[start:start + 2 * cch].decode("utf-16-le", "replace")
    return data[start:start + cch].decode("latin-1")


class Sheet:
    """One BOUNDSHEET entry and the substream it points at (when it does)."""

    def __init__(self, number, rec, name, pos, hidden_state, kind):
        self.number = number
        self.rec = rec
        self.name = name
        self.pos = pos
        self.hidden_state = hidden_state
        self.kind = kind
        self.start = None  # index of its BOF in the record list
        self.stop = None  # index past its EOF

    def label(self):
        return "sheet %d '%s'" % (self.number, self.name)


class Workbook:
    """The records of a Workbook stream split into the globals and the sheets."""

    def __init__(self, data):
        self.data = data
        self.records = split_records(data)
        if not self.records or self.records[0].type != BOF:
            raise Unreadable("the stream does not start with a BOF record")
        version = bof_version(self.records[0])
        if version != BIFF8_VERSION:
            raise Unreadable("not BIFF8 (BOF version 0x%04X)" % (version or 0))
        self.by_pos = {r.pos: i for i, r in enumerate(self.records)}
        self.globals_stop = substream_end(self.records, 0)
        self.encrypted = None
        self.sheets = []
        for i in range(self.globals_stop):
            r = self.records[i]
            if r.type == FILEPASS and self.encrypted is None:
                self.encrypted = encryption_name(r.data)
            elif r.type == BOUNDSHEET and len(r.data) >= 8:
                pos, state, kind = struct.unpack_from("<IBB", r.data, 0)
                # Past FILEPASS everything but the offset is enciphered.
                name = ("#%d" % (len(self.sheets) + 1) if self.encrypted
                        else decode_short_string(r.data, 6, 1))
                self.sheets.append(Sheet(len(self.sheets) + 1, r, name, pos, state, kind))
        for s in self.sheets:
            i = self.by_pos.get(s.pos)
            if i is not None and self.records[i].type == BOF and i >= self.globals_stop:
                s.start = i
                s.stop = substream_end(self.records, i)

    def globals_records(self):
        return self.records[:self.globals_stop]

    def find(self, rtype, start, stop):
        return [i for i in range(start, stop) if self.records[i].type == rtype]


def encryption_name(data):
    if len(data) >= 2 and struct.unpack_from("<H", data, 0)[0] == 0:
        return "XOR"
    if len(data) >= 4 and struct.unpack_from("<H", data, 2)[0] == 1:
        return "RC4"
    if len(data) >= 4 and struct.unpack_from("<H", data, 2)[0] in (2, 3):
        return "RC4 CryptoAPI"
    return "unknown"


class SstString:
    __slots__ = ("text", "pos", "record_pos")

    def __init__(self, text, pos, record_pos):
        self.text = text
        self.pos = pos  # stream position of the string's first byte
        self.record_pos = record_pos  # position of the SST or CONTINUE record holding it


def parse_sst(records, i):
    """Parses the SST at records[i] with its CONTINUE records.

    Returns (cstTotal, cstUnique, strings, faults). A string's characters may be
    split over records, and each continued part starts with its own flags byte;
    a string's header never separates from its first character, and a 16-bit
    character never splits."""
    faults = []
    segments = []  # (stream position of the data, data, record position)
    rec = records[i]
    segments.append((rec.pos + 4, rec.data, rec.pos))
    j = i + 1
    while j < len(records) and records[j].type == CONTINUE:
        segments.append((records[j].pos + 4, records[j].data, records[j].pos))
        j += 1
    if len(rec.data) < 8:
        return 0, 0, [], ["SST at 0x%X is shorter than its counts" % rec.pos]
    total, unique = struct.unpack_from("<II", rec.data, 0)
    seg, off = 0, 8
    strings = []

    def at_end():
        return seg >= len(segments) or (seg == len(segments) - 1 and off >= len(segments[seg][1]))

    def raw(n):
        # Bytes that may run over record ends with no flags byte (rich runs, ExtRst).
        nonlocal seg, off
        out = b""
        while n > 0:
            if seg >= len(segments):
                return None
            chunk = segments[seg][1][off:off + n]
            out += chunk
            n -= len(chunk)
            off += len(chunk)
            if n > 0:
                seg, off = seg + 1, 0
        return out

    while not at_end():
        if off >= len(segments[seg][1]):
            seg, off = seg + 1, 0
            continue
        number = len(strings)
        base, data, rpos = segments[seg]
        start = base + off
        if off + 3 > len(data):
            faults.append("SST string %d header at 0x%X is split over two records" % (number, start))
            return total, unique, strings, faults
        cch, flags = struct.unpack_from("<HB", data, off)
        hsize = 3 + (2 if flags & 0x08 else 0) + (4 if flags & 0x04 else 0)
        if off + hsize > len(data):
            faults.append("SST string %d header at 0x%X is split over two records" % (number, start))
            return total, unique, strings, faults
        runs = struct.unpack_from("<H", data, off + 3)[0] if flags & 0x08 else 0
        ext = struct.unpack_from("<i", data, off + hsize - 4)[0] if flags & 0x04 else 0
        off += hsize
        high = flags & 1
        parts = []
        left = cch
        while left > 0:
            if seg >= len(segments):
                faults.append("SST ends inside string %d" % number)
                return total, unique, strings, faults
            data = segments[seg][1]
            if off >= len(data):
                if left == cch:
                    faults.append("SST string %d at 0x%X: header separated from its first "
                                  "character" % (number, start))
                seg, off = seg + 1, 0
                if seg >= len(segments) or not segments[seg][1]:
                    faults.append("SST ends inside string %d" % number)
                    return total, unique, strings, faults
                high = segments[seg][1][0] & 1
                off = 1
                continue
            width = 2 if high else 1
            take = min(left, (len(data) - off) // width)
            if take == 0:
                faults.append("SST string %d at 0x%X: a 16-bit character is split over two "
                              "records" % (number, start))
                return total, unique, strings, faults
            chunk = data[off:off + take * width]
            parts.append(chunk.decode("utf-16-le", "replace") if high else chunk.decode("latin-1"))
            off += take * width
            left -= take
        if raw(4 * runs + ext) is None:
            faults.append("SST ends inside the formatting of string %d" % number)
            return total, unique, strings, faults
        strings.append(SstString("".join(parts), start, rpos))
    return total, unique, strings, faults


def cell_span(rec):
    """(row, first column, last column) of a cell record, or None when too short."""
    d = rec.data
    if rec.type in (MULRK, MULBLANK):
        if len(d) < 6:
            return None
        row, first = struct.unpack_from("<HH", d, 0)
        last = struct.unpack_from("<H", d, len(d) - 2)[0]
        return row, first, last
    if len(d) < 6:
        return None
    row, col = struct.unpack_from("<HH", d, 0)
    return row, col, col


def cell_name(row, col):
    letters = ""
    col += 1
    while col:
        col, rem = divmod(col - 1, 26)
        letters = chr(65 + rem) + letters
    return "%s%d" % (letters, row + 1)
