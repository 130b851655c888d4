#!/usr/bin/env python3
"""What the packages and the desktop entry say of the formats Solvane takes.

usage: metadata_test.py CPACK_CONFIG METAINFO DESKTOP_ENTRY GLOBS2

The Debian descriptions are read as CPack hands them to the package
(CPackConfig.cmake), the metainfo as it is installed. For every file type
the engines take in-process, the desktop entry's MimeType and the metainfo's
media types hold the type shared-mime-info gives that name (GLOBS2, its
globs2 file), and the descriptions name it among what Solvane reads itself,
not among what needs LibreOffice.
"""
import re
import sys
import xml.etree.ElementTree as ET

# The file types the xls, xlsx and ods engines read and write.
EXTENSIONS = ["xls", "xlsx", "xlsm", "xltx", "xltm", "ods", "ots", "fods"]


def cpack_variable(config, name):
    match = re.search(r'^set\(' + name + r' "((?:[^"\\]|\\.)*)"\)', config, re.M | re.S)
    if not match:
        sys.exit(f"{name} is not set in the CPack configuration")
    return re.sub(r'\\(.)', r'\1', match.group(1))


def mime_types(globs2):
    types = {}
    for line in open(globs2, encoding="utf-8"):
        if line.startswith("#"):
            continue
        _, mime, glob = line.rstrip("\n").split(":", 2)[:3]
        if glob.startswith("*.") and glob[2:].lower() in EXTENSIONS:
            types.setdefault(glob[2:].lower(), mime)
    return types


def main():
    config_path, metainfo_path, entry_path, globs2 = sys.argv[1:5]
    config = open(config_path, encoding="utf-8").read()
    failures = []

    solvane = cpack_variable(config, "CPACK_DEBIAN_SOLVANE_DESCRIPTION")
    office = cpack_variable(config, "CPACK_DEBIAN_OFFICE_DESCRIPTION")
    metainfo = ET.parse(metainfo_path).getroot()
    description = " ".join(" ".join(p.itertext()) for p in metainfo.iter("p"))
    # What Solvane does itself comes before the office package is named.
    for name, text in [("solvane's Debian description", solvane),
                       ("the metainfo's description", description)]:
        itself, _, rest = text.partition("solvane-office")
        if not rest:
            failures.append(f"{name} does not name solvane-office")
        for extension in EXTENSIONS:
            if not re.search(r"\." + extension + r"\b", itself):
                failures.append(f"{name} does not say that Solvane reads .{extension} itself")
    if "itself; the package solvane-office" not in solvane:
        failures.append(f"solvane's Debian description lost its ';': {solvane!r}")
    if not re.search(r"reads and writes [^;]*OpenDocument spreadsheets\s+itself;", office):
        failures.append(f"solvane-office's description has OpenDocument need the office: {office!r}")
    for name, text in [("solvane", solvane), ("solvane-office", office)]:
        for line in text.split("\n"):
            if len(line) > 80:
                failures.append(f"{name}'s description has a line over 80 characters: {line!r}")
            # A line that begins with a dot is a control line in a Debian
            # description; only "." alone, an empty line, is one.
            if line.startswith(".") and line != ".":
                failures.append(f"{name}'s description has a line that begins with '.': {line!r}")

    entry = {}
    for line in open(entry_path, encoding="utf-8"):
        key, sep, value = line.rstrip("\n").partition("=")
        if sep:
            entry[key] = value
    entry_types = set(filter(None, entry.get("MimeType", "").split(";")))
    metainfo_types = {m.text for m in metainfo.iter("mediatype")}
    types = mime_types(globs2)
    for extension in EXTENSIONS:
        mime = types.get(extension)
        if mime is None:
            failures.append(f"shared-mime-info knows no type of *.{extension}")
            continue
        if mime not in entry_types:
            failures.append(f"the desktop entry's MimeType lacks {mime} (.{extension})")
        if mime not in metainfo_types:
            failures.append(f"the metainfo provides no mediatype {mime} (.{extension})")

    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print("the descriptions, the desktop entry and the metainfo cover every type")


if __name__ == "__main__":
    main()
