"""Package and table reading for the OpenDocument spreadsheet checks
(ods_lint.py, ods_compare.py, self_check.py).

Written from the file format alone with zipfile and expat, and kept apart
from the engine, so that the checks judge the engine's output with an
independent reading. A file that cannot be checked at all raises Unreadable;
a fault in a part the checks need to go on raises Broken. Both carry a
message meant for a person.
"""

import re
import struct
import xml.parsers.expat
import zipfile

from checks import Broken, Faults, Unreadable, central_records  # noqa: F401

OFFICE = "urn:oasis:names:tc:opendocument:xmlns:office:1.0"
TABLE = "urn:oasis:names:tc:opendocument:xmlns:table:1.0"
TEXT = "urn:oasis:names:tc:opendocument:xmlns:text:1.0"
MANIFEST = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0"
CALCEXT = "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0"

SPREADSHEET = "application/vnd.oasis.opendocument.spreadsheet"
SPREADSHEET_TYPES = (SPREADSHEET, SPREADSHEET + "-template")
MIMETYPE = "mimetype"
CONTENT = "content.xml"
MANIFEST_PART = "META-INF/manifest.xml"

MAX_ROW = 1048576
MAX_COL = 16384


def q(ns, local):
    """ElementTree's name for an element or attribute."""
    return "{%s}%s" % (ns, local)


def column_name(col):
    """0 -> "A", 16383 -> "XFD"."""
    name = ""
    col += 1
    while col:
        col, rest = divmod(col - 1, 26)
        name = chr(65 + rest) + name
    return name


def cell_name(row, col):
    """The A1 name of a cell given from 0."""
    return "%s%d" % (column_name(col), row + 1)


def area_name(row0, col0, row1, col1):
    """A1 name of the cells [row0, row1) x [col0, col1), one cell as "B2"."""
    first = cell_name(row0, col0)
    if (row1 - row0, col1 - col0) == (1, 1):
        return first
    return "%s:%s" % (first, cell_name(row1 - 1, col1 - 1))


CELL = re.compile(r"([A-Z]{1,3})([1-9][0-9]{0,6})")


def parse_cell(text):
    """"B2" -> (1, 1), from 0; None for what is no cell of a sheet."""
    m = CELL.fullmatch(text or "")
    if not m:
        return None
    col = 0
    for ch in m.group(1):
        col = col * 26 + ord(ch) - 64
    row = int(m.group(2))
    if col > MAX_COL or row > MAX_ROW:
        return None
    return row - 1, col - 1


def count_attr(value):
    """A repeat or span count: the int, 1 when the attribute is left out,
    None when it is no positive integer (the lint reports it). The lexical
    form is XML Schema's: white space around it, a "+" and leading zeros
    are allowed ("+03" is 3)."""
    if value is None:
        return 1
    m = re.fullmatch(r"[ \t\r\n]*\+?([0-9]+)[ \t\r\n]*", value)
    if m and int(m.group(1)) > 0:
        return int(m.group(1))
    return None


# -- the file ---------------------------------------------------------------


class Document:
    """An .ods package (zip) or a flat .fods file, told apart by their bytes,
    not by their names."""

    def __init__(self, path):
        self.path = path
        try:
            with open(path, "rb") as f:
                self.data = f.read()
        except OSError as e:
            raise Unreadable("%s: cannot read it: %s" % (path, e.strerror or e))
        self.flat = not self.data.startswith(b"PK\x03\x04")
        self.zip = None
        self.infos = []
        if self.flat:
            head = self.data.lstrip(b"\xef\xbb\xbf \t\r\n")
            if not head.startswith(b"<"):
                raise Unreadable("%s: neither a zip package nor an XML file" % path)
            return
        try:
            self.zip = zipfile.ZipFile(path)
        except (zipfile.BadZipFile, OSError) as e:
            raise Unreadable("%s: cannot read it as a zip archive: %s" % (path, e))
        self.infos = self.zip.infolist()
        self.records = central_records(self.data, self.zip, path)

    def close(self):
        if self.zip is not None:
            self.zip.close()

    def local_header(self, info):
        """(flags, method, crc, compressed size, size, name bytes, extra bytes)
        of an entry's local header; None when there is none at its offset."""
        at = info.header_offset
        head = self.data[at:at + 30]
        if len(head) < 30 or head[:4] != b"PK\x03\x04":
            return None
        flags, method, _, _, crc, csize, usize, n, e = struct.unpack_from("<HHHHIIIHH", head, 6)
        name = self.data[at + 30:at + 30 + n]
        extra = self.data[at + 30 + n:at + 30 + n + e]
        return flags, method, crc, csize, usize, name, extra

    def raw_entry(self, info):
        """An entry as it stands in the file: local header, data, and data
        descriptor if it has one."""
        head = self.local_header(info)
        if head is None:
            return b""
        flags, _, _, _, _, name, extra = head
        start = info.header_offset
        end = start + 30 + len(name) + len(extra) + info.compress_size
        if flags & 0x08:
            signed = self.data[end:end + 4] == b"PK\x07\x08"
            end += (4 if signed else 0) + (20 if info.file_size >= 0xFFFFFFFF else 12)
        return self.data[start:end]

    def read(self, name):
        return self.zip.read(name)

    def names(self):
        return [i.filename for i in self.infos]

    def content(self):
        """The bytes that hold the tables: content.xml, or the whole flat file."""
        if self.flat:
            return self.data
        try:
            return self.zip.read(CONTENT)
        except KeyError:
            raise Broken("%s: no %s" % (self.path, CONTENT))
        except (zipfile.BadZipFile, OSError, EOFError, NotImplementedError) as e:
            raise Broken("%s: %s cannot be read: %s" % (self.path, CONTENT, e))

    def content_name(self):
        return "flat file" if self.flat else CONTENT


# -- XML --------------------------------------------------------------------

START_TAG = re.compile(rb'<[^\s/>]+(?:\s+[^\s=/>]+\s*=\s*(?:"[^"]*"|\'[^\']*\'))*\s*(/?)>')


def expat_parser():
    """An expat parser with namespaces ("uri local" names) that refuses a
    DOCTYPE, so no entity of the file's own can be declared or expanded."""
    p = xml.parsers.expat.ParserCreate(namespace_separator=" ")

    def doctype(*_):
        raise Broken("has a DOCTYPE")

    p.StartDoctypeDeclHandler = doctype
    return p


def well_formed(data):
    """None when `data` is well-formed XML without a DOCTYPE, else why not."""
    p = expat_parser()
    try:
        p.Parse(data, True)
    except xml.parsers.expat.ExpatError as e:
        return "not well-formed: %s" % e
    except Broken as e:
        return str(e)
    return None


def element_spans(data, ns, local):
    """The outermost elements ns:local of a document, in document order, each
    (attributes, start, end): its bytes are data[start:end], from the '<' of
    its start tag to the '>' of its end tag. Found by expat, whose byte
    positions are exact, so that comments, CDATA and attribute values that
    hold markup cannot mislead it; elements of the same name inside one are
    part of it."""
    key = "%s %s" % (ns, local)
    p = expat_parser()
    spans = []
    state = {"depth": 0, "start": None, "attrs": None}

    def start(name, attrs):
        if name != key:
            return
        if state["depth"] == 0:
            state["start"], state["attrs"] = p.CurrentByteIndex, attrs
        state["depth"] += 1

    def end(name):
        if name != key:
            return
        state["depth"] -= 1
        if state["depth"]:
            return
        begin = state["start"]
        tag = START_TAG.match(data, begin)
        if tag is None:
            raise Broken("the start tag at byte %d cannot be read" % begin)
        if tag.group(1):
            stop = tag.end()  # <x .../>
        else:
            at = p.CurrentByteIndex
            if data[at:at + 2] != b"</":
                raise Broken("the end tag of the element at byte %d is not at byte %d" %
                             (begin, at))
            stop = data.index(b">", at) + 1
        spans.append((state["attrs"], begin, stop))

    p.StartElementHandler = start
    p.EndElementHandler = end
    try:
        p.Parse(data, True)
    except xml.parsers.expat.ExpatError as e:
        raise Broken("not well-formed: %s" % e)
    except Broken as e:
        raise Broken(str(e))
    return spans


def table_spans(data):
    """[(table name, start, end)] of the top-level tables of a content.xml or
    flat file (sub-tables sit inside their table's span)."""
    return [(attrs.get("%s name" % TABLE), s, e) for attrs, s, e in
            element_spans(data, TABLE, "table")]


def root_children(data):
    """The root element's start tag as bytes, and its child elements as
    [("uri local", start, end)], their bytes data[start:end]."""
    p = expat_parser()
    found = {"root": None, "children": [], "depth": 0, "start": None}

    def start(name, attrs):
        if found["depth"] == 0:
            tag = START_TAG.match(data, p.CurrentByteIndex)
            found["root"] = data[p.CurrentByteIndex:tag.end()] if tag else None
        elif found["depth"] == 1:
            found["start"] = p.CurrentByteIndex
        found["depth"] += 1

    def end(name):
        found["depth"] -= 1
        if found["depth"] != 1:
            return
        begin = found["start"]
        tag = START_TAG.match(data, begin)
        stop = tag.end() if tag and tag.group(1) else data.index(b">", p.CurrentByteIndex) + 1
        found["children"].append((name, begin, stop))

    p.StartElementHandler = start
    p.EndElementHandler = end
    try:
        p.Parse(data, True)
    except xml.parsers.expat.ExpatError as e:
        raise Broken("not well-formed: %s" % e)
    return found["root"], found["children"]
