#!/usr/bin/python3
"""The run of each format against its floor and its peers, side by side.

    side_by_side.py --build BUILD [--cache DIR] [--no-peers] [--only FORMAT]

Makes the benchmark's workbooks once (kept in DIR, by default
BUILD/bench-inputs): the codes of bench_codes (32,767 rows: a header, 32,765
codes, END) in sheet "Codes", written by XlsxWriter, openpyxl, odfpy, xlwt and
LibreOffice; "big" is the same with two more sheets of 50,000 rows x 6
columns; "1M rows" has sheet "Codes" reach row 1,048,576 and a second sheet of
1,048,576 rows (.xlsx and .ods, which hold that many).

For each workbook it prints: the whole `solvane-cli run` as a process (the
best of three) and its peak resident size; the floor (floor_bench: reading
the file, inflating the original "Codes" part and deflating the copy's at
level 1 for a package, the scanner over the codes, writing a file of the
copy's size once) and the run's ratio to it; and the peers doing the job of
the run or the least of it: openpyxl, odfpy, xlrd with xlwt (load, write the
cells the run writes, save), and LibreOffice headless converting the file to
its own format (load and save).
"""
import argparse
import os
import pickle
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

INPUTS_VERSION = "1"
ROWS = 32767
BIG_ROWS = 50000
MAX_ROWS = 1048576


def measured(cmd, cwd=None, timeout=None):
    """Runs `cmd` as a child, its output discarded: (seconds, peak MB) or None.
    The peak is the largest resident size of the child and the children it
    waited for, as the kernel counts it."""
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        try:
            if cwd:
                os.chdir(cwd)
            null = os.open(os.devnull, os.O_WRONLY)
            os.dup2(null, 1)
            os.dup2(null, 2)
            os.execvp(cmd[0], cmd)
        finally:
            os._exit(127)
    deadline = None if timeout is None else start + timeout
    while True:
        done, status, usage = os.wait4(pid, os.WNOHANG)
        if done:
            break
        if deadline is not None and time.monotonic() > deadline:
            os.kill(pid, 9)
            os.wait4(pid, 0)
            return None
        time.sleep(0.002)
    seconds = time.monotonic() - start
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        sys.stderr.write("failed (status %d): %s\n" % (status, " ".join(cmd)))
        return None
    return seconds, usage.ru_maxrss / 1024.0


# ---- The workbooks ----------------------------------------------------------


def other_sheet_rows(seed, rows):
    rnd = random.Random(seed)
    words = ["north", "slope", "gravel", "clay", "ridge", "marsh", "scree", "loam"]
    for i in range(rows):
        yield [i + 1, round(rnd.uniform(0, 5000), 3), "plot %d" % (i % 997),
               " ".join(rnd.choice(words) for _ in range(3)), rnd.randint(-40, 40),
               "note %d" % i]


def add_other_sheets(add_sheet):
    """The two sheets of 50,000 rows x 6 columns of a "big" workbook."""
    for n, name in enumerate(("Survey", "Readings")):
        other = add_sheet(name)
        for r, values in enumerate(other_sheet_rows(n, BIG_ROWS)):
            for c, v in enumerate(values):
                other.write(r, c, v)


BELOW_END = "Rows below END are never read"


def write_xlsxwriter(path, codes, kind):
    import xlsxwriter
    book = xlsxwriter.Workbook(path, {"constant_memory": True})
    sheet = book.add_worksheet("Codes")
    for r, code in enumerate(codes):
        sheet.write_string(r, 0, code)
    if kind == "huge":
        sheet.write_string(MAX_ROWS - 1, 0, BELOW_END)
        log = book.add_worksheet("Log")
        for r in range(MAX_ROWS):
            log.write_number(r, 0, r + 1)
            log.write_number(r, 1, (r * 7919) % 1000 / 8)
    if kind == "big":
        add_other_sheets(book.add_worksheet)
    book.close()


def write_openpyxl(path, codes):
    import openpyxl
    book = openpyxl.Workbook(write_only=True)
    sheet = book.create_sheet("Codes")
    for code in codes:
        sheet.append([code])
    book.save(path)


def write_odfpy(path, codes):
    from odf.opendocument import OpenDocumentSpreadsheet
    from odf.table import Table, TableRow, TableCell
    from odf.text import P
    doc = OpenDocumentSpreadsheet()
    table = Table(name="Codes")
    for code in codes:
        row = TableRow()
        cell = TableCell(valuetype="string")
        cell.addElement(P(text=code))
        row.addElement(cell)
        table.addElement(row)
    doc.spreadsheet.addElement(table)
    doc.save(path)


def write_xlwt(path, codes, kind):
    import xlwt
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("Codes")
    for r, code in enumerate(codes):
        sheet.write(r, 0, code)
    if kind == "big":
        add_other_sheets(book.add_sheet)
    book.save(path)


def libreoffice_convert(source, target):
    """`source` stored by LibreOffice as `target`, through a profile of its own."""
    with tempfile.TemporaryDirectory(prefix="solvane-bench-lo-") as profile:
        out = os.path.join(profile, "out")
        os.mkdir(out)
        ext = os.path.splitext(target)[1][1:]
        subprocess.run(["soffice", "-env:UserInstallation=file://" + profile + "/user",
                        "--headless", "--convert-to", ext, "--outdir", out, source],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        made = os.path.join(out, os.path.splitext(os.path.basename(source))[0] + "." + ext)
        shutil.move(made, target)


# (format, input, file name, how it is made)
def workbooks(cache, codes):
    def at(name):
        return os.path.join(cache, name)
    return [
        ("xlsx", "plain, XlsxWriter", "xlsxwriter.xlsx",
         lambda p: write_xlsxwriter(p, codes, "plain")),
        ("xlsx", "plain, openpyxl", "openpyxl.xlsx", lambda p: write_openpyxl(p, codes)),
        ("xlsx", "plain, LibreOffice", "libreoffice.xlsx",
         lambda p: libreoffice_convert(at("xlwt.xls"), p)),
        ("xlsx", "big, XlsxWriter", "big-xlsxwriter.xlsx",
         lambda p: write_xlsxwriter(p, codes, "big")),
        ("xlsx", "1M rows, XlsxWriter", "huge-xlsxwriter.xlsx",
         lambda p: write_xlsxwriter(p, codes, "huge")),
        ("ods", "plain, odfpy", "odfpy.ods", lambda p: write_odfpy(p, codes)),
        ("ods", "plain, LibreOffice", "libreoffice.ods",
         lambda p: libreoffice_convert(at("xlsxwriter.xlsx"), p)),
        ("ods", "big, LibreOffice", "big-libreoffice.ods",
         lambda p: libreoffice_convert(at("big-xlsxwriter.xlsx"), p)),
        ("ods", "1M rows, LibreOffice", "huge-libreoffice.ods",
         lambda p: libreoffice_convert(at("huge-xlsxwriter.xlsx"), p)),
        ("xls", "plain, xlwt", "xlwt.xls", lambda p: write_xlwt(p, codes, "plain")),
        ("xls", "plain, LibreOffice", "libreoffice.xls",
         lambda p: libreoffice_convert(at("xlsxwriter.xlsx"), p)),
        ("xls", "big, xlwt", "big-xlwt.xls", lambda p: write_xlwt(p, codes, "big")),
    ]


def make_inputs(cache, codes):
    os.makedirs(cache, exist_ok=True)
    stamp = os.path.join(cache, "version")
    if not os.path.exists(stamp) or open(stamp).read() != INPUTS_VERSION:
        for name in os.listdir(cache):
            os.remove(os.path.join(cache, name))
        os.makedirs(cache, exist_ok=True)
    # In the order of the list, which makes each source before its conversions
    # (xlwt.xls before libreoffice.xlsx: the list is walked twice).
    entries = workbooks(cache, codes)
    for _ in range(2):
        for fmt, _, name, make in entries:
            path = os.path.join(cache, name)
            if os.path.exists(path):
                continue
            try:
                make(path + ".part" + os.path.splitext(name)[1])
            except (FileNotFoundError, subprocess.CalledProcessError):
                continue  # its source is made on the second walk
            os.rename(path + ".part" + os.path.splitext(name)[1], path)
    with open(stamp, "w") as f:
        f.write(INPUTS_VERSION)
    return entries


# ---- Runs -------------------------------------------------------------------


def our_run(cli, workbook, scratch):
    """The best of three runs: (seconds, peak MB, the copy's path)."""
    best = None
    for i in range(3):
        out = tempfile.mkdtemp(prefix="run", dir=scratch)
        got = measured([cli, "run", "--output-dir", out, workbook])
        if got is None:
            return None
        copy = os.path.join(out, os.listdir(out)[0])
        if best is None or got[0] < best[0]:
            best = (got[0], got[1], copy)
    return best


def codes_part(path):
    if path.endswith(".ods"):
        return "content.xml"
    with zipfile.ZipFile(path) as z:
        book = z.read("xl/workbook.xml").decode()
        rels = z.read("xl/_rels/workbook.xml.rels").decode()
    sheet = re.search(r'<(?:\w+:)?sheet\b[^>]*name="Codes"[^>]*>', book).group(0)
    rid = re.search(r'\br:id="([^"]+)"|\bid="([^"]+)"', sheet)
    rid = rid.group(1) or rid.group(2)
    for rel in re.finditer(r"<Relationship\b[^>]*>", rels):
        if 'Id="%s"' % rid in rel.group(0):
            target = re.search(r'Target="([^"]+)"', rel.group(0)).group(1)
            return target.lstrip("/") if target.startswith("/") else "xl/" + target
    raise RuntimeError("no Codes part in " + path)


def floor(build, workbook, copy, codes_file):
    cmd = [os.path.join(build, "bench", "floor_bench"), "--picked", workbook, "--copy", copy,
           "--codes", codes_file]
    if not workbook.endswith(".xls"):
        cmd += ["--part", codes_part(workbook)]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.split()
    return float(out[0])


def written_cells(copy):
    """The cells the run wrote, row by row (1-based), read from an .xlsx copy."""
    import openpyxl
    book = openpyxl.load_workbook(copy, read_only=True)
    rows = []
    for r, row in enumerate(book["Codes"].iter_rows(min_col=2, max_col=83, values_only=True), 1):
        cells = [(c, v) for c, v in enumerate(row, 2) if v is not None]
        if cells:
            rows.append((r, cells))
    return rows


PEER_CODE = {
    # Load, write the cells, save: what the run does, in the peer.
    "openpyxl": """
import openpyxl, pickle, sys
book = openpyxl.load_workbook(sys.argv[1])
sheet = book["Codes"]
for r, cells in pickle.load(open(sys.argv[3], "rb")):
    for c, v in cells:
        sheet.cell(row=r, column=c, value=v)
book.save(sys.argv[2])
""",
    "odfpy": """
import pickle, sys
from odf.opendocument import load
from odf.table import Table, TableRow, TableCell
from odf.text import P
doc = load(sys.argv[1])
table = [t for t in doc.spreadsheet.getElementsByType(Table) if t.getAttribute("name") == "Codes"][0]
rows = table.getElementsByType(TableRow)
for r, cells in pickle.load(open(sys.argv[3], "rb")):
    row = rows[r - 1]
    column = 2
    for c, v in cells:
        if c > column:
            row.addElement(TableCell(numbercolumnsrepeated=c - column))
        if isinstance(v, str):
            cell = TableCell(valuetype="string")
            cell.addElement(P(text=v))
        else:
            cell = TableCell(valuetype="float", value=v)
        row.addElement(cell)
        column = c + 1
doc.save(sys.argv[2])
""",
    # xlrd reads every cell, xlwt writes them with the run's.
    "xlrd+xlwt": """
import pickle, sys, xlrd, xlwt
book = xlrd.open_workbook(sys.argv[1])
out = xlwt.Workbook(encoding="utf-8")
written = dict(pickle.load(open(sys.argv[3], "rb")))
for sheet in book.sheets():
    target = out.add_sheet(sheet.name)
    for r in range(sheet.nrows):
        for c, v in enumerate(sheet.row_values(r)):
            if v != "":
                target.write(r, c, v)
        if sheet.name == "Codes":
            for c, v in written.get(r + 1, ()):
                target.write(r, c - 1, v)
out.save(sys.argv[2])
""",
}


def peer(name, workbook, writes, scratch, timeout):
    target = os.path.join(scratch, "peer-" + name + os.path.splitext(workbook)[1])
    got = measured([sys.executable, "-c", PEER_CODE[name], workbook, target, writes],
                   timeout=timeout)
    if os.path.exists(target):
        os.remove(target)
    return got


def libreoffice(workbook, scratch, timeout):
    profile = tempfile.mkdtemp(prefix="lo", dir=scratch)
    out = os.path.join(profile, "out")
    ext = os.path.splitext(workbook)[1][1:]
    # A first start makes the profile, which is not the job.
    subprocess.run(["soffice", "-env:UserInstallation=file://" + profile + "/user", "--headless",
                    "--terminate_after_init"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    got = measured(["soffice", "-env:UserInstallation=file://" + profile + "/user", "--headless",
                    "--convert-to", ext, "--outdir", out, workbook], timeout=timeout)
    shutil.rmtree(profile, ignore_errors=True)
    return got


def cell(got):
    return "%7.2f s %5.0f MB" % got if got else "%16s" % "-"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--cache")
    parser.add_argument("--cli", help="the solvane-cli to measure (BUILD's by default)")
    parser.add_argument("--no-peers", action="store_true")
    parser.add_argument("--only", help="one format: xls, xlsx or ods")
    parser.add_argument("--timeout", type=float, default=300,
                        help="seconds a peer may take before it is shown as -")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    cache = args.cache or os.path.join(build, "bench-inputs")
    cli = args.cli or os.path.join(build, "cli", "solvane-cli")
    codes = subprocess.run([os.path.join(build, "bench", "bench_codes"), "--rows", str(ROWS)],
                           check=True, capture_output=True, text=True).stdout.split("\n")[:ROWS]
    entries = make_inputs(cache, codes)
    codes_file = os.path.join(cache, "codes.txt")
    with open(codes_file, "w", encoding="utf-8") as f:
        f.write("\n".join(codes) + "\n")

    scratch = tempfile.mkdtemp(prefix="solvane-bench-")
    try:
        writes = os.path.join(cache, "writes.pickle")
        if not args.no_peers and not os.path.exists(writes):
            got = our_run(cli, os.path.join(cache, "xlsxwriter.xlsx"), scratch)
            with open(writes, "wb") as f:
                pickle.dump(written_cells(got[2]), f)
        print("%-5s %-22s %8s %8s %6s %8s   %-28s %s" % (
            "fmt", "input", "run", "floor", "ratio", "peak", "peer (load, write, save)",
            "LibreOffice (load, save)"))
        for fmt, label, name, _ in entries:
            if args.only and fmt != args.only:
                continue
            workbook = os.path.join(cache, name)
            if not os.path.exists(workbook):
                print("%-5s %-22s (not made)" % (fmt, label))
                continue
            got = our_run(cli, workbook, scratch)
            if got is None:
                print("%-5s %-22s (the run failed)" % (fmt, label))
                continue
            seconds, peak, copy = got
            low = floor(build, workbook, copy, codes_file)
            line = "%-5s %-22s %6.3f s %6.3f s %6.2f %5.0f MB" % (fmt, label, seconds, low,
                                                                 seconds / low, peak)
            if not args.no_peers:
                huge = label.startswith("1M")
                name_of = {"xlsx": "openpyxl", "ods": "odfpy", "xls": "xlrd+xlwt"}[fmt]
                # odfpy builds the whole document: it is measured on the plain
                # workbooks only; no peer but LibreOffice on the 1M-row ones.
                skip = huge or (fmt == "ods" and not label.startswith("plain"))
                mine = None if skip else peer(name_of, workbook, writes, scratch, args.timeout)
                line += "   %-9s %s" % (name_of, cell(mine))
                line += "   %s" % cell(libreoffice(workbook, scratch, args.timeout))
            print(line, flush=True)
            shutil.rmtree(os.path.dirname(copy), ignore_errors=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
