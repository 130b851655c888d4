"""Package and SpreadsheetML reading for the workbook checks (xlsx_lint.py,
xlsx_compare.py, self_check.py).

Written from the file format alone with zipfile and ElementTree, and kept
apart from the engine, so that the checks judge the engine's output with an
independent reading. A file that cannot be checked at all raises Unreadable;
a fault in a part the checks need to go on raises Broken. Both carry a
message meant for a person.
"""

import io
import posixpath
import re
import struct
import urllib.parse
import xml.etree.ElementTree as ET
import zipfile

from checks import NUMBER, Broken, Faults, Unreadable  # noqa: F401

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
STRICT_MAIN = "http://purl.oclc.org/ooxml/spreadsheetml/main"
REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
CT_NS = "http://schemas.openxmlformats.org/package/2006/content-types"

# Relationship types, by the last segment of their URI.
OFFICE_DOCUMENT = "officeDocument"
WORKSHEET = "worksheet"
SHARED_STRINGS = "sharedStrings"
STYLES = "styles"
CALC_CHAIN = "calcChain"

CONTENT_TYPES = "[Content_Types].xml"

MAX_ROW = 1048576
MAX_COL = 16384


def rel_kind(rel_type):
    """The last segment of a relationship type URI: "worksheet", "calcChain"."""
    return rel_type.rstrip("/").rsplit("/", 1)[-1]


def tag(element):
    """(namespace, local name) of an element."""
    if element.tag[:1] == "{":
        ns, _, local = element.tag[1:].partition("}")
        return ns, local
    return "", element.tag


def q(local, ns=MAIN):
    return "{%s}%s" % (ns, local)


# -- cell references --------------------------------------------------------

CELL_REF = re.compile(r"([A-Z]{1,3})([1-9][0-9]{0,6})")


def col_number(letters):
    n = 0
    for ch in letters:
        n = n * 26 + ord(ch) - 64
    return n


def col_letters(n):
    out = ""
    while n:
        n, rem = divmod(n - 1, 26)
        out = chr(65 + rem) + out
    return out


def cell_name(row, col):
    return "%s%d" % (col_letters(col), row)


def parse_cell(text):
    """(row, col), 1-based, of an A1 reference without $, or None."""
    m = CELL_REF.fullmatch(text or "")
    if not m:
        return None
    row, col = int(m.group(2)), col_number(m.group(1))
    if row > MAX_ROW or col > MAX_COL:
        return None
    return row, col


def parse_range(text):
    """((row1, col1), (row2, col2)) of "A1" or "A1:D14", or None."""
    first, colon, last = (text or "").partition(":")
    a = parse_cell(first)
    b = parse_cell(last) if colon else a
    if a is None or b is None or a[0] > b[0] or a[1] > b[1]:
        return None
    return a, b


def in_range(cell, area):
    (r1, c1), (r2, c2) = area
    return r1 <= cell[0] <= r2 and c1 <= cell[1] <= c2


# -- XML --------------------------------------------------------------------


def parse_xml(data, name):
    """The root element of a part; Broken when it is not well-formed or has
    a DOCTYPE (a package's XML may not declare one, and entity expansion is
    a known attack)."""
    text = data
    if data[:2] in (b"\xff\xfe", b"\xfe\xff"):
        text = data.decode("utf-16", "replace").encode("utf-8", "replace")
    if re.search(rb"<!DOCTYPE", text):
        raise Broken("%s: has a DOCTYPE declaration" % name)
    try:
        return ET.fromstring(data)
    except ET.ParseError as e:
        raise Broken("%s: not well-formed XML: %s" % (name, e))


def parse_tree(data, name):
    """The root element of a part and the namespace declarations of each of
    its elements ({element: ((prefix, uri), ...)}), which ElementTree keeps
    nowhere else: a writer that drops a declaration only an attribute value
    uses (mc:Ignorable="x14ac") breaks the part, so comparisons need them."""
    parse_xml(data, name)  # refuses a DOCTYPE and reports malformed XML
    decls, pending, root = {}, [], None
    for event, item in ET.iterparse(io.BytesIO(data), events=("start-ns", "start")):
        if event == "start-ns":
            pending.append(item)
        else:
            root = item if root is None else root
            decls[item] = tuple(sorted(pending))
            pending = []
    return root, decls


def xml_declaration(data):
    """The pseudo-attributes of a part's XML declaration: {"version": "1.0", ...}."""
    m = re.match(rb"\s*<\?xml\s([^?]*)\?>", data)
    if not m:
        return {}
    return {k.decode(): v.decode() for k, v in
            re.findall(rb"""(\w+)\s*=\s*["']([^"']*)["']""", m.group(1))}


def _blank(text):
    """Text between elements that is only white space counts as none (the
    text of an element without children is compared as it stands)."""
    return "" if text is None or not text.strip() else text


def difference(a, b, decl_a, decl_b, skip=lambda e: False, path=""):
    """The first difference between two elements and their subtrees, as a
    line for a person, or None when they are the same (attribute order, the
    prefixes chosen and white space between elements aside). Children for
    which skip() is true are left out on both sides."""
    here = path or "/" + tag(a)[1]
    if a.tag != b.tag:
        return "%s became <%s>" % (here, tag(b)[1])
    if a.attrib != b.attrib:
        for key in sorted(set(a.attrib) | set(b.attrib)):
            if a.get(key) != b.get(key):
                return "%s: attribute %s is %r, in the copy %r" % (
                    here, key.rsplit("}", 1)[-1], a.get(key), b.get(key))
    if decl_a.get(a, ()) != decl_b.get(b, ()):
        return "%s: namespace declarations %s, in the copy %s" % (
            here, list(decl_a.get(a, ())), list(decl_b.get(b, ())))
    leaf = len(a) == 0 and len(b) == 0
    if ((a.text or "") != (b.text or "")) if leaf else (_blank(a.text) != _blank(b.text)):
        return "%s: text %r, in the copy %r" % (here, a.text, b.text)
    kids_a = [(n, c) for n, c in enumerate(a, 1) if not skip(c)]
    kids_b = [c for c in b if not skip(c)]
    for (n, p), r in zip(kids_a, kids_b):
        # A child is named by its place among all of the original's children.
        found = difference(p, r, decl_a, decl_b, skip, "%s/%s[%d]" % (here, tag(p)[1], n))
        if found:
            return found
        if _blank(p.tail) != _blank(r.tail):
            return "%s: text after child %d %r, in the copy %r" % (here, n, p.tail, r.tail)
    if len(kids_a) != len(kids_b):
        extra = kids_a[len(kids_b)][1] if len(kids_a) > len(kids_b) else kids_b[len(kids_a)]
        return "%s: %d children, in the copy %d (first unmatched <%s>)" % (
            here, len(kids_a), len(kids_b), tag(extra)[1])
    return None


def is_xml_part(name):
    return name.lower().endswith((".xml", ".rels"))


# -- the package ------------------------------------------------------------


class Relationship:
    __slots__ = ("id", "type", "target", "external", "part", "element")

    def __init__(self, element, source):
        self.element = element
        self.id = element.get("Id")
        self.type = element.get("Type") or ""
        self.target = element.get("Target") or ""
        self.external = element.get("TargetMode") == "External"
        self.part = None if self.external else resolve(source, self.target)

    @property
    def kind(self):
        return rel_kind(self.type)


def resolve(source, target):
    """The part name (without a leading "/") a relative or absolute target of
    `source` points at, or None when it climbs out of the package."""
    path = urllib.parse.unquote(target.split("#", 1)[0])
    joined = path[1:] if path.startswith("/") else posixpath.join(posixpath.dirname(source), path)
    normal = posixpath.normpath(joined) if joined else ""
    if normal in ("", ".", "..") or normal.startswith("../"):
        return None
    return normal


def rels_name(source):
    """The relationships part of `source` ("" for the package itself)."""
    folder, base = posixpath.split(source)
    return posixpath.join(folder, "_rels", base + ".rels")


def rels_source(name):
    """The part whose relationships `name` holds, or None when `name` is not
    a relationships part."""
    folder, base = posixpath.split(name)
    if posixpath.basename(folder) != "_rels" or not base.endswith(".rels"):
        return None
    return posixpath.join(posixpath.dirname(folder), base[:-len(".rels")])


class Package:
    """The zip archive of a workbook, with its parts parsed on demand."""

    def __init__(self, path):
        self.path = path
        try:
            self.zip = zipfile.ZipFile(path)
        except (OSError, zipfile.BadZipFile, ValueError) as e:
            raise Unreadable("%s: cannot read it as a zip archive: %s" % (path, e))
        self.infos = self.zip.infolist()
        self.by_lower = {}
        for info in self.infos:
            self.by_lower.setdefault(info.filename.lower(), info.filename)
        self._xml = {}

    def close(self):
        self.zip.close()

    def parts(self):
        """The part names, in archive order (folder entries left out)."""
        return [i.filename for i in self.infos if not i.filename.endswith("/")]

    def find(self, name):
        """The entry name that `name` matches (part names ignore case), or None."""
        return self.by_lower.get((name or "").lower()) if name is not None else None

    def read(self, name):
        try:
            return self.zip.read(self.find(name) or name)
        except (KeyError, zipfile.BadZipFile, OSError, EOFError, ValueError,
                NotImplementedError) as e:
            raise Broken("%s: cannot be read: %s" % (name, e))

    def xml(self, name):
        key = self.find(name)
        if key is None:
            raise Broken("%s: the part is missing" % name)
        if key not in self._xml:
            self._xml[key] = parse_xml(self.read(key), key)
        return self._xml[key]

    def rels(self, source):
        """The relationships of `source` ("" for the package); [] without a
        relationships part."""
        name = rels_name(source)
        if self.find(name) is None:
            return []
        root = self.xml(name)
        return [Relationship(e, source) for e in root if e.tag == q("Relationship", PKG_REL_NS)]

    def raw_entry(self, info):
        """The bytes of an entry from its local header to the end of its data
        (and data descriptor), as the archive holds them."""
        with open(self.path, "rb") as f:
            f.seek(info.header_offset)
            head = f.read(30)
            if len(head) < 30 or head[:4] != b"PK\x03\x04":
                raise Broken("%s: no local header at offset %d" % (info.filename,
                                                                    info.header_offset))
            name_len, extra_len = struct.unpack_from("<HH", head, 26)
            flags = struct.unpack_from("<H", head, 6)[0]
            body = f.read(name_len + extra_len + info.compress_size)
            tail = b""
            if flags & 0x08:
                tail = f.read(4)
                if tail == b"PK\x07\x08":
                    tail += f.read(12)
                else:
                    tail += f.read(8)
        return head + body + tail


# -- the workbook -----------------------------------------------------------


class Sheet:
    __slots__ = ("name", "index", "sheet_id", "rid", "kind", "part", "state")

    def label(self):
        return "sheet %d '%s'" % (self.index, self.name)


class Workbook:
    """The workbook part, its sheets (in tab order) and the parts it uses."""

    def __init__(self, pkg):
        self.pkg = pkg
        docs = [r for r in pkg.rels("") if r.kind == OFFICE_DOCUMENT and not r.external]
        if not docs:
            if pkg.find("xl/workbook.xml") is None:
                raise Unreadable("%s: no officeDocument relationship and no xl/workbook.xml: "
                                 "not a SpreadsheetML package" % pkg.path)
            raise Broken("_rels/.rels: no officeDocument relationship")
        self.part = docs[0].part
        self.root = pkg.xml(self.part)
        ns, local = tag(self.root)
        if ns == STRICT_MAIN:
            raise Unreadable("%s: Strict OOXML, not checked" % pkg.path)
        if (ns, local) != (MAIN, "workbook"):
            raise Unreadable("%s: %s is <%s> in %s, not a SpreadsheetML workbook" %
                             (pkg.path, self.part, local, ns or "no namespace"))
        self.rels_part = rels_name(self.part)
        self.rels = {r.id: r for r in pkg.rels(self.part)}
        self.sheets = []
        sheets = self.root.find(q("sheets"))
        for n, e in enumerate(sheets if sheets is not None else [], 1):
            s = Sheet()
            s.index = n
            s.name = e.get("name") or ""
            s.sheet_id = e.get("sheetId")
            s.rid = e.get(q("id", REL_NS))
            s.state = e.get("state") or "visible"
            rel = self.rels.get(s.rid)
            s.kind = rel.kind if rel else None
            s.part = rel.part if rel else None
            self.sheets.append(s)

    def part_of(self, kind):
        """The part of the workbook's first relationship of `kind`, or None."""
        for r in self.rels.values():
            if r.kind == kind and not r.external:
                return r.part
        return None

    def sheet(self, name):
        """The sheet called `name` (sheet names ignore case); Unreadable when none is."""
        for s in self.sheets:
            if s.name.casefold() == name.casefold():
                return s
        raise Unreadable("%s: no sheet named '%s'" % (self.pkg.path, name))


def string_item_text(si):
    """The text of a shared or inline string: its <t> and the <t> of its runs,
    but not the phonetic runs (<rPh>), which are no part of the text."""
    out = []
    for child in si:
        if child.tag == q("t"):
            out.append(child.text or "")
        elif child.tag == q("r"):
            for t in child.findall(q("t")):
                out.append(t.text or "")
    return "".join(out)


def shared_strings(pkg, wb):
    """The shared strings' texts, or None when the workbook has none."""
    part = wb.part_of(SHARED_STRINGS)
    if part is None or pkg.find(part) is None:
        return None
    return [string_item_text(si) for si in pkg.xml(part).findall(q("si"))]


def cell_xf_count(pkg, wb):
    """How many cell formats (cellXfs) the styles part holds, or None without one."""
    part = wb.part_of(STYLES)
    if part is None or pkg.find(part) is None:
        return None
    xfs = pkg.xml(part).find(q("cellXfs"))
    return 0 if xfs is None else len(xfs.findall(q("xf")))


def sheet_rows(root):
    """Yields (row element, row number or None, [(cell element, (row, col) or None)])
    for each <row> of a worksheet's <sheetData>, numbering rows and cells
    that leave out their r by position, as readers do."""
    data = root.find(q("sheetData"))
    if data is None:
        return
    prev_row = 0
    for row in data.findall(q("row")):
        r = row.get("r")
        number = prev_row + 1 if r is None else (int(r) if r.isdigit() else None)
        if number is not None:
            prev_row = number
        cells = []
        prev_col = 0
        for c in row.findall(q("c")):
            ref = c.get("r")
            if ref is None:
                at = (number, prev_col + 1) if number is not None else None
            else:
                at = parse_cell(ref)
            if at is not None:
                prev_col = at[1]
            cells.append((c, at))
        yield row, number, cells


def cell_map(root):
    """(row, col) -> <c> element of a worksheet."""
    cells = {}
    for _, _, row_cells in sheet_rows(root):
        for c, at in row_cells:
            if at is not None:
                cells[at] = c
    return cells
