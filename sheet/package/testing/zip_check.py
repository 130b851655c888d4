#!/usr/bin/env python3
"""Makes zip archives and reports what python's zipfile finds in them, for
the package tests: a reader and a writer that are not ours.

Usage:
  zip_check.py make OUT [--stream] [--comment TEXT] ENTRY...
      ENTRY is NAME=METHOD:TEXT or NAME=METHOD*COUNT:TEXT (TEXT repeated
      COUNT times), METHOD "stored" or "deflated". --stream writes through a
      stream that cannot seek, so that every entry gets a data descriptor.
  zip_check.py overlap OUT
      Two stored entries whose bytes overlap: the second's local header and
      data lie inside the first's data.
  zip_check.py list ARCHIVE
      testzip, then the comment and one line per entry in the central
      directory's order: name, method, CRC, sizes, flags, versions, system,
      attributes, extra fields and the SHA-256 of the entry's raw bytes in
      the archive (local header, compressed data, data descriptor).
  zip_check.py read ARCHIVE NAME OUT
      Writes the uncompressed bytes of entry NAME to OUT.
"""
import hashlib
import io
import struct
import sys
import zipfile


class Unseekable(io.RawIOBase):
    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, data):
        self.data += data
        return len(data)


def make(out, args):
    stream = False
    comment = b""
    entries = []
    while args:
        arg = args.pop(0)
        if arg == "--stream":
            stream = True
        elif arg == "--comment":
            comment = args.pop(0).encode()
        else:
            name, spec = arg.split("=", 1)
            method, text = spec.split(":", 1)
            count = 1
            if "*" in method:
                method, count = method.split("*")
                count = int(count)
            kind = {"stored": zipfile.ZIP_STORED, "deflated": zipfile.ZIP_DEFLATED}[method]
            entries.append((name, kind, text.encode() * count))
    sink = Unseekable() if stream else open(out, "wb")
    with zipfile.ZipFile(sink, "w") as archive:
        for name, kind, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 5, 17, 10, 30, 0))
            info.compress_type = kind
            if stream:
                with archive.open(info, "w") as entry:
                    entry.write(data)
            else:
                archive.writestr(info, data)
        archive.comment = comment
    if stream:
        with open(out, "wb") as sink_file:
            sink_file.write(sink.data)
    else:
        sink.close()


def local_header(name, data):
    crc = zipfile.crc32(data)
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, 0, 0x21, crc, len(data),
                       len(data), len(name), 0) + name


def central_record(name, data, offset):
    crc = zipfile.crc32(data)
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 10, 0, 0, 0, 0x21, crc,
                       len(data), len(data), len(name), 0, 0, 0, 0, 0, offset) + name


def overlap(out):
    inner = b"<inner/>"
    inner_entry = local_header(b"b.xml", inner) + inner
    outer = inner_entry + b"<outer/>"
    archive = local_header(b"a.xml", outer) + outer
    central = central_record(b"a.xml", outer, 0) + central_record(b"b.xml", inner, 30 + 5)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, len(central), len(archive), 0)
    with open(out, "wb") as sink:
        sink.write(archive + central + end)


def raw_size(data, info):
    name_length, extra_length = struct.unpack("<HH", data[info.header_offset + 26:
                                                          info.header_offset + 30])
    size = 30 + name_length + extra_length + info.compress_size
    if info.flag_bits & 0x08:
        at = info.header_offset + size
        size += 16 if data[at:at + 4] == b"PK\x07\x08" else 12
    return size


def listing(path):
    with open(path, "rb") as source:
        data = source.read()
    lines = []
    with zipfile.ZipFile(path) as archive:
        bad = archive.testzip()
        if bad is not None:
            lines.append("testzip: bad entry %s" % bad)
        lines.append("comment %s" % archive.comment.hex())
        for info in archive.infolist():
            raw = data[info.header_offset:info.header_offset + raw_size(data, info)]
            lines.append("\t".join(str(field) for field in (
                info.filename, info.compress_type, "%08x" % info.CRC, info.compress_size,
                info.file_size, info.flag_bits, info.create_version, info.extract_version,
                info.create_system, info.internal_attr, info.external_attr,
                info.date_time, info.extra.hex(), hashlib.sha256(raw).hexdigest())))
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) >= 2 and argv[0] == "make":
        make(argv[1], argv[2:])
    elif len(argv) == 2 and argv[0] == "overlap":
        overlap(argv[1])
    elif len(argv) == 2 and argv[0] == "list":
        sys.stdout.write(listing(argv[1]))
    elif len(argv) == 4 and argv[0] == "read":
        with zipfile.ZipFile(argv[1]) as archive, open(argv[3], "wb") as out:
            out.write(archive.read(argv[2]))
    else:
        print(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
