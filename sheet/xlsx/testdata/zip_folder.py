#!/usr/bin/python3
"""Zips the parts in FOLDER into the package OUT, [Content_Types].xml first.

usage: zip_folder.py FOLDER OUT

The test workbooks beside this script are kept as folders of plain XML, so
that a reader sees each case; the tests make the package from them.
"""
import os
import sys
import zipfile

folder, out = sys.argv[1], sys.argv[2]
names = []
for root, _dirs, files in os.walk(folder):
    for f in files:
        names.append(os.path.relpath(os.path.join(root, f), folder))
names.sort(key=lambda n: (n != "[Content_Types].xml", n))
with zipfile.ZipFile(out, "x", zipfile.ZIP_DEFLATED) as z:
    for n in names:
        with open(os.path.join(folder, n), "rb") as f:
            z.writestr(n, f.read())
