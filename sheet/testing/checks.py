"""What the independent checks of the three workbook formats share
(sheet/xls/testing, sheet/xlsx/testing, sheet/ods/testing): the faults they
report and how their scripts end, ssconvert's output made comparable, and
for the self checks the fixture folder, the expectations and zip writing.

The scripts are run as files, not as a package; each puts this folder on
sys.path before it imports its format's module:

    sys.dont_write_bytecode = True  # no __pycache__ beside the sources
    sys.path.insert(1, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                    os.pardir, "testing"))  # checks.py
"""

import collections
import csv
import os
import re
import struct
import subprocess
import sys
import zlib

# How many lines the checks print for one part before they stop listing.
MAX_LINES_PER_PART = 20
# A number as a cell holds it in the XML formats (xsd:double without INF and
# NaN), and as ssconvert's raw CSV shows one.
NUMBER = re.compile(r"[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?")


class Unreadable(Exception):
    """The file cannot be checked at all (not a zip or compound file, not the
    format, no such sheet), or only in part; `found` holds the faults seen
    before the check stopped, printed ahead of the reason."""

    def __init__(self, message, found=()):
        super().__init__(message)
        self.found = list(found)


class Broken(Exception):
    """A part the checks need is missing or malformed; what follows depends on it."""


class Faults:
    """Lines for a person, "part: text", at most `most` for each part (None:
    all of them)."""

    def __init__(self, most=MAX_LINES_PER_PART):
        self.lines = []
        self.per_part = collections.Counter()
        self.most = most

    def add(self, part, text):
        self.per_part[part] += 1
        if self.most is None or self.per_part[part] <= self.most:
            self.lines.append("%s: %s" % (part, text))
        elif self.per_part[part] == self.most + 1:
            self.lines.append("%s: (further faults not listed)" % part)


class Report(Faults):
    """The differences a comparison found, and with --verbose the ones that
    are allowed."""

    def __init__(self, verbose, most=MAX_LINES_PER_PART):
        super().__init__(most)
        self.notes = []
        self.verbose = verbose

    fault = Faults.add

    def note(self, part, text):
        if self.verbose:
            self.notes.append("%s (allowed): %s" % (part, text))


# -- how the scripts end ------------------------------------------------------


def lint_status(lint, *args):
    """Runs lint(*args), which returns the fault lines, prints them and
    returns the exit status: 0 clean (and silent), 1 faults found, 2 when the
    file cannot be checked (in full)."""
    try:
        lines = lint(*args)
    except Unreadable as e:
        for line in e.found:
            print(line)
        print(e)
        return 2
    for line in lines:
        print(line)
    return 1 if lines else 0


def compare_status(compare, args, report):
    """Runs compare(args, report) and prints what it found, the allowed
    differences first; returns 0 when the copy is as it should be, 1 when it
    is not, 2 when the original cannot be checked (the faults found until
    then printed before the reason). A Broken part of the copy that a later
    step needed is one more fault of the copy."""
    try:
        compare(args, report)
    except Unreadable as e:
        for line in report.lines:
            print(line)
        print(e)
        return 2
    except Broken as e:
        report.fault("copy", str(e))
    for line in report.notes + report.lines:
        print(line)
    return 1 if report.lines else 0


# -- ssconvert ----------------------------------------------------------------

# Converts a file (then "--", the file and the output pattern) to one CSV file
# a sheet (%n in the pattern, from 0), raw values.
SSCONVERT_CSV = ["ssconvert", "-S", "-O", "format=raw",
                 "--export-type=Gnumeric_stf:stf_assistant"]


def ssconvert_env(home, c_locale=True):
    """An environment for ssconvert with its own home (no settings of the
    user's, nothing left behind) and no display."""
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, XDG_CACHE_HOME=home,
               XDG_DATA_HOME=home)
    if c_locale:
        env["LC_ALL"] = "C.UTF-8"
    env.pop("DISPLAY", None)
    return env


def ssconvert_lines(output, path, returncode):
    """What ssconvert printed for `path`, a line each, without what differs
    from one run to the next: the file's name, the process id, the time and
    addresses; its exit status last when it failed."""
    text = output.decode("utf-8", "replace")
    text = text.replace(path, "FILE").replace(os.path.basename(path), "FILE")
    lines = []
    for line in text.splitlines():
        line = re.sub(r"\(ssconvert:\d+\)", "(ssconvert)", line)
        line = re.sub(r"\d\d:\d\d:\d\d\.\d+: ", "", line)
        line = re.sub(r"0x[0-9a-fA-F]{6,}", "0x...", line).strip()
        if line:
            lines.append(line)
    if returncode != 0:
        lines.append("exit status %d" % returncode)
    return lines


def csv_sheets(folder, tag, origins, default_origin):
    """The sheets ssconvert wrote as folder/TAG-N.csv, each {(row, col): raw
    text}, placed by `origins`, each sheet's first row and column with
    content (ssconvert starts its CSV there), `default_origin` past them."""
    sheets = []
    while os.path.exists(os.path.join(folder, "%s-%d.csv" % (tag, len(sheets)))):
        row0, col0 = origins[len(sheets)] if len(sheets) < len(origins) else default_origin
        with open(os.path.join(folder, "%s-%d.csv" % (tag, len(sheets))), newline="",
                  encoding="utf-8", errors="replace") as f:
            sheets.append({(row0 + r, col0 + c): text for r, row in enumerate(csv.reader(f))
                           for c, text in enumerate(row) if text != ""})
    return sheets


# -- the self checks ----------------------------------------------------------

SKIPPED = 77  # ctest's SKIP_RETURN_CODE for the self checks


def run(argv, stdin=None):
    """(exit status, output with errors) of a script run with this python."""
    done = subprocess.run([sys.executable] + argv, input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=900)
    return done.returncode, done.stdout.decode("utf-8", "replace")


def fixture_files(folder, endings, none_found):
    """(the sorted names of the files in `folder` that end in one of
    `endings`, None), or (None, exit status) when there are none: 1, with
    `none_found` % folder said, when the folder holds none; when there is no
    folder, SKIPPED, except where the environment has CI=true: there a
    missing folder is a failure, so that a CI run cannot pass without it."""
    if not os.path.isdir(folder):
        if os.environ.get("CI") == "true":
            print("no fixtures at %s; with CI=true the checks fail without them" % folder)
            return None, 1
        print("no fixtures at %s; nothing to check" % folder)
        return None, SKIPPED
    files = sorted(n for n in os.listdir(folder) if n.endswith(endings))
    if not files:
        print(none_found % folder)
        return None, 1
    return files, None


class Expectations:
    """The cases of a self check that did not behave."""

    def __init__(self):
        self.failures = []

    def __call__(self, what, result, status, words):
        """`result`: (exit status, output) as run() gives them; `words`: what
        the output must hold, a line or a tuple of them; "" for no output."""
        rc, out = result
        wanted = (words,) if isinstance(words, str) else words
        if rc != status or any(w not in out for w in wanted) or (not words and out):
            said = (" with '%s'" % words if isinstance(words, str) else " with %s" % (wanted,)) \
                if words else " and no output"
            self.failures.append("%s: wanted exit %d%s, got %d:\n%s" % (what, status, said,
                                                                        rc, out))

    def status(self):
        """Prints the failures; 0 when there are none, else 1."""
        for line in self.failures:
            print("FAIL " + line)
        return 1 if self.failures else 0


def sub(*pairs):
    """An edit that replaces each `old` with `new` once (text is taken as
    UTF-8), and fails loudly when the part does not hold it (so a fixture
    that changes cannot make a case pass unseen)."""
    def edit(data):
        for old, new in zip(pairs[::2], pairs[1::2]):
            old, new = old.encode() if isinstance(old, str) else old, \
                new.encode() if isinstance(new, str) else new
            if old not in data:
                raise AssertionError("%r is not in the part" % old)
            data = data.replace(old, new, 1)
        return data
    return edit


# -- writing zip archives entry by entry -----------------------------------------

KEEP = object()  # an entry copied as it stands


def central_records(data, zf, path):
    """Each entry's central directory record, raw, in directory order, of the
    archive `data` that zipfile opened as `zf`."""
    records, pos = [], zf.start_dir
    for _ in zf.infolist():
        if data[pos:pos + 4] != b"PK\x01\x02":
            raise Unreadable("%s: the central directory is broken at offset %d" % (path, pos))
        n, e, c = struct.unpack_from("<HHH", data, pos + 28)
        records.append(data[pos:pos + 46 + n + e + c])
        pos += 46 + n + e + c
    return records


def new_entry(name, content, info, level=6):
    """A deflated entry's local record and directory record; what does not
    follow from the content (versions, flags, time, attributes) is taken
    from `info`, the entry it replaces, when there is one."""
    body = zlib.compressobj(level, zlib.DEFLATED, -15)
    body = body.compress(content) + body.flush()
    crc = zlib.crc32(content)
    made, need, flags, attrs = 20, 20, 0, 0
    y, mo, d, h, mi, s = (1980, 1, 1, 0, 0, 0)
    if info is not None:
        made, need = info.create_system << 8 | info.create_version, info.extract_version
        flags, attrs = info.flag_bits & ~0x08, info.external_attr
        y, mo, d, h, mi, s = info.date_time
    t, dt = (h << 11) | (mi << 5) | (s // 2), ((y - 1980) << 9) | (mo << 5) | d
    raw = name.encode()
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, need, flags, 8, t, dt, crc, len(body),
                        len(content), len(raw), 0) + raw + body
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, made, need, flags, 8, t, dt, crc,
                          len(body), len(content), len(raw), 0, 0, 0, 0, attrs, 0) + raw
    return local, central


def rewrite_zip(dst, zf, records, raw_entry, edits=None, order=None, comment=None, level=6):
    """Writes the archive zipfile opened as `zf` to dst with `edits` (entry
    name -> new bytes, a function of the old bytes, or None to leave the
    entry out; a name the archive lacks is added at the end). Every other
    entry is copied raw, raw_entry(info) its local header and data, records
    its directory records; `order` lists the entries to write (a name may
    repeat)."""
    edits = edits or {}
    infos = {i.filename: (i, rec) for i, rec in zip(zf.infolist(), records)}
    names = order or [i.filename for i in zf.infolist()] + [n for n in edits if n not in infos]
    out, directory, count = bytearray(), bytearray(), 0
    for name in names:
        edit = edits.get(name, KEEP)
        if edit is None:
            continue
        info, record = infos.get(name, (None, None))
        if info is not None and edit is KEEP:
            local, record = raw_entry(info), bytearray(record)
        else:
            content = edit(zf.read(name)) if callable(edit) else \
                zf.read(name) if edit is KEEP else edit
            local, record = new_entry(name, content, info, level)
            record = bytearray(record)
        struct.pack_into("<I", record, 42, len(out))
        out += local
        directory += record
        count += 1
    tail = zf.comment if comment is None else comment
    out += directory + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(directory),
                                   len(out), len(tail)) + tail
    with open(dst, "wb") as f:
        f.write(out)
    return dst
