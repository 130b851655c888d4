#!/usr/bin/env python3
"""Tests of check_layers.py on small trees made for each case: a tree whose
includes keep every rule passes, and one include planted against a rule is
reported with its file and line."""
import os
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

# Includes that keep every rule: file -> the headers it includes.
CLEAN = {
    "interpret/scanner.h": [],
    "sheet/sheet.h": ["interpret/scanner.h"],
    "sheet/engines.h": ["sheet/sheet.h"],
    "sheet/engines.cpp": ["sheet/engines.h", "sheet/xls/xls_engine.h", "sheet/office/office_engine.h"],
    "sheet/engines_test.cpp": ["sheet/xls/xls_engine.h", "sheet/office/office_engine.h"],
    "sheet/package/package.h": ["interpret/scanner.h", "sheet/sheet.h"],
    "sheet/compound/compound_file.cpp": ["sheet/compound/compound_file.h", "sheet/files.h"],
    "sheet/testing/content_diff.h": ["sheet/office/office_engine.h"],
    "sheet/memory/memory_engine.h": ["sheet/sheet.h"],
    "sheet/xls/xls_engine.h": ["sheet/sheet.h", "sheet/package/package.h", "sheet/xls/biff.h",
                               "sheet/compound/compound_file.h"],
    "sheet/xls/biff.h": [],
    "sheet/xls/fuzz/fuzz_one.cpp": ["sheet/xls/biff.h"],
    "sheet/xls/testing/verify.h": ["sheet/office/office_engine.h", "sheet/testing/content_diff.h"],
    "sheet/office/office_engine.h": ["sheet/sheet.h"],
    "sheet/xlsx/xlsx_engine.cpp": ["sheet/package/package.h", "sheet/xlsx/xlsx_engine.h"],
    "sheet/xlsx/xlsx_engine.h": ["sheet/sheet.h"],
    "sheet/ods/ods_engine.h": ["sheet/sheet.h"],
    "run/run.cpp": ["sheet/engines.h", "sheet/sheet.h"],
    "run/run_test.cpp": ["sheet/memory/memory_engine.h", "sheet/testing/content_diff.h"],
    "analysis/frm_terrain_test.cpp": ["sheet/ods/ods_engine.h"],
    "app/frm_main.cpp": ["run/run.h", "sheet/engines.h"],
    "cli/explain.cpp": ["sheet/sheet.h"],
    "bench/run_bench.cpp": ["sheet/office/office_engine.h", "analysis/frm_terrain.h"],
}

# One include planted in the clean tree -> how the fault it makes begins.
PLANTED = [
    ("run/run.cpp", "sheet/xls/xls_engine.h", "run/ includes the xls engine's header"),
    ("cli/explain.cpp", "sheet/memory/memory_engine.h", "cli/ includes the memory engine's header"),
    ("app/frm_main.cpp", "sheet/office/office_engine.h", "app/ includes the office engine's header"),
    ("analysis/frm_terrain.cpp", "sheet/xlsx/xlsx_engine.h",
     "analysis/ includes the xlsx engine's header"),
    ("sheet/xls/xls_engine.cpp", "sheet/office/office_engine.h",
     "the xls engine includes the office engine's header"),
    ("sheet/xlsx/xlsx_engine.cpp", "sheet/ods/ods_engine.h",
     "the xlsx engine includes the ods engine's header"),
    ("sheet/xls/fuzz/fuzz_one.cpp", "sheet/memory/memory_engine.h",
     "the xls engine includes the memory engine's header"),
    ("sheet/package/xml.cpp", "sheet/xlsx/xlsx_engine.h",
     "the package floor includes the xlsx engine's header"),
    ("sheet/compound/compound_file.cpp", "sheet/xls/biff.h",
     "the compound floor includes the xls engine's header"),
    ("sheet/names.cpp", "sheet/memory/memory_engine.h",
     "the sheet layer's names.cpp includes the memory engine's header; only sheet/engines.cpp does"),
    ("sheet/engines.h", "sheet/xls/xls_engine.h",
     "the sheet layer's engines.h includes the xls engine's header; only sheet/engines.cpp does"),
    ("interpret/scanner.cpp", "sheet/sheet.h", "interpret includes from sheet/"),
    ("run/run.cpp", "analysis/frm_terrain.h", "run includes from analysis/"),
]


def write_tree(top, files):
    for path, headers in files.items():
        full = os.path.join(top, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write("// %s\n" % path)
            for header in headers:
                out.write('#include "%s"\n' % header)


def planted(path, header):
    files = {name: list(headers) for name, headers in CLEAN.items()}
    files.setdefault(path, []).append(header)
    return files, len(files[path]) + 1  # the line of the planted include


class CheckLayersTest(unittest.TestCase):
    def check(self, files, allowed=frozenset()):
        with tempfile.TemporaryDirectory() as top:
            write_tree(top, files)
            with mock.patch.object(check_layers, "ALLOWED", set(allowed)):
                return check_layers.check(top)

    def test_a_tree_that_keeps_the_rules_passes(self):
        self.assertEqual(self.check(CLEAN), [])

    def test_each_planted_include_is_reported_at_its_line(self):
        for path, header, fault in PLANTED:
            with self.subTest(path=path, header=header):
                files, line = planted(path, header)
                faults = self.check(files)
                self.assertEqual(len(faults), 1, faults)
                self.assertTrue(faults[0].startswith("%s:%d: %s" % (path, line, fault)), faults)

    def test_an_allowed_include_passes_and_a_stale_one_is_reported(self):
        files, _ = planted("cli/explain.cpp", "sheet/memory/memory_engine.h")
        entry = ("cli/explain.cpp", "sheet/memory/memory_engine.h")
        self.assertEqual(self.check(files, {entry}), [])
        self.assertEqual(self.check(CLEAN, {entry}), [
            "cli/explain.cpp: no longer includes sheet/memory/memory_engine.h; remove it from ALLOWED"])

    def test_the_script_fails_on_a_fault_and_passes_without(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")
        for files, status in [(CLEAN, 0), (planted("run/run.cpp", "sheet/xls/xls_engine.h")[0], 1)]:
            # The script keeps its own ALLOWED, whose includes the tree needs.
            files = {name: list(headers) for name, headers in files.items()}
            for path, header in check_layers.ALLOWED:
                files.setdefault(path, []).append(header)
            with self.subTest(status=status), tempfile.TemporaryDirectory() as top:
                write_tree(top, files)
                result = subprocess.run([sys.executable, script, top], capture_output=True, text=True)
                self.assertEqual(result.returncode, status, result.stdout)
                self.assertEqual(bool(result.stdout), status == 1)

if __name__ == "__main__":
    unittest.main()
