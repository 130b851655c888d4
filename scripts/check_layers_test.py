#!/usr/bin/env python3
"""Tests of check_layers.py on small trees made for each case: a tree whose
includes keep every rule passes, and one include (or POSIX call) planted
against a rule is reported with its file and line."""
import os
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

# Includes that keep every rule: file -> the headers it includes ("<...>":
# a system header; "=...": a line of code).
CLEAN = {
    "platform/file.h": ["<cstdint>"],
    "platform/posix/file.cpp": ["platform/file.h", "<fcntl.h>", "<unistd.h>", "=::fsync(fd);"],
    "sheet/files.cpp": ["sheet/files.h", "platform/file.h", "<ctime>"],
    "cli/cli_faults_test.cpp": ["<signal.h>", "<sys/wait.h>", "sheet/files.h"],
    "cli/CMakeLists.txt": ["=if(UNIX AND TARGET solvane_sheet_office)",
                           "=  add_executable(cli_faults_test cli_faults_test.cpp)", "=endif()",
                           "=add_executable(check_files_test check_files_test.cpp)"],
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
    ("interpret/scanner.cpp", "platform/file.h", "interpret includes from platform/"),
    ("platform/posix/file.cpp", "sheet/files.h", "platform includes from sheet/"),
    ("sheet/files.cpp", "<sys/stat.h>", "includes <sys/stat.h>, a POSIX header; only the platform"),
    ("run/run.cpp", "<ctime>", None),
    ("run/run.cpp", "=  localtime_r(&now, &local);", "calls localtime_r, which POSIX adds; only"),
    ("run/run.cpp", "=  // not localtime_r(&now, &local), which POSIX adds", None),
    ("app/main.cpp", "<csignal>", "includes <csignal>, a POSIX header; only the platform"),
    ("sheet/testing/scratch.h", "<unistd.h>",
     "includes <unistd.h>, a POSIX header; reach the system through platform/, or list the test"),
    ("bench/run_bench.cpp", "=  mkdtemp(pattern);", "calls mkdtemp, which POSIX adds; reach"),
    ("cli/CMakeLists.txt", "=add_executable(cli_faults_test cli_faults_test.cpp)",
     "builds cli_faults_test.cpp, a POSIX-only test, outside if(UNIX)"),
]

# The POSIX-only tests of the clean tree, each with why.
POSIX_ONLY = {"cli/cli_faults_test.cpp": "sends signals to the tool"}


def write_tree(top, files):
    for path, headers in files.items():
        full = os.path.join(top, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write("%s %s\n" % ("#" if path.endswith(".txt") else "//", path))
            for header in headers:
                if header.startswith("="):
                    out.write(header[1:] + "\n")
                elif header.startswith("<"):
                    out.write("#include %s\n" % header)
                else:
                    out.write('#include "%s"\n' % header)


def planted(path, header):
    files = {name: list(headers) for name, headers in CLEAN.items()}
    files.setdefault(path, []).append(header)
    return files, len(files[path]) + 1  # the line of the planted include


class CheckLayersTest(unittest.TestCase):
    def check(self, files, allowed=frozenset(), posix_only=None):
        with tempfile.TemporaryDirectory() as top:
            write_tree(top, files)
            with mock.patch.object(check_layers, "ALLOWED", set(allowed)), \
                    mock.patch.object(check_layers, "POSIX_ONLY_TESTS",
                                      dict(POSIX_ONLY if posix_only is None else posix_only)):
                return check_layers.check(top)

    def test_a_tree_that_keeps_the_rules_passes(self):
        self.assertEqual(self.check(CLEAN), [])

    def test_each_planted_include_is_reported_at_its_line(self):
        for path, header, fault in PLANTED:
            with self.subTest(path=path, header=header):
                files, line = planted(path, header)
                faults = self.check(files)
                if fault is None:
                    self.assertEqual(faults, [])
                    continue
                self.assertEqual(len(faults), 1, faults)
                self.assertTrue(faults[0].startswith("%s:%d: %s" % (path, line, fault)), faults)

    def test_an_allowed_include_passes_and_a_stale_one_is_reported(self):
        files, _ = planted("cli/explain.cpp", "sheet/memory/memory_engine.h")
        entry = ("cli/explain.cpp", "sheet/memory/memory_engine.h")
        self.assertEqual(self.check(files, {entry}), [])
        self.assertEqual(self.check(CLEAN, {entry}), [
            "cli/explain.cpp: no longer includes sheet/memory/memory_engine.h; remove it from ALLOWED"])

    def test_a_posix_only_test_must_be_listed_and_a_stale_entry_is_reported(self):
        self.assertEqual(self.check(CLEAN, posix_only={}), [
            "cli/cli_faults_test.cpp:2: includes <signal.h>, a POSIX header; reach the system "
            "through platform/, or list the test in POSIX_ONLY_TESTS with why",
            "cli/cli_faults_test.cpp:3: includes <sys/wait.h>, a POSIX header; reach the system "
            "through platform/, or list the test in POSIX_ONLY_TESTS with why"])
        files = dict(CLEAN, **{"cli/cli_faults_test.cpp": ["sheet/files.h"]})
        self.assertEqual(self.check(files), [
            "cli/cli_faults_test.cpp: no longer uses POSIX; remove it from POSIX_ONLY_TESTS"])

    def test_the_script_fails_on_a_fault_and_passes_without(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")
        for files, status in [(CLEAN, 0), (planted("run/run.cpp", "sheet/xls/xls_engine.h")[0], 1)]:
            # The script keeps its own ALLOWED, whose includes the tree needs.
            files = {name: list(headers) for name, headers in files.items()}
            for path, header in check_layers.ALLOWED:
                files.setdefault(path, []).append(header)
            # And its own POSIX-only tests, which the tree's are not all of.
            for path in set(check_layers.POSIX_ONLY_TESTS) | set(POSIX_ONLY):
                files.setdefault(path, []).append("<unistd.h>")
            with self.subTest(status=status), tempfile.TemporaryDirectory() as top:
                write_tree(top, files)
                result = subprocess.run([sys.executable, script, top], capture_output=True, text=True)
                self.assertEqual(result.returncode, status, result.stdout)
                self.assertEqual(bool(result.stdout), status == 1)

if __name__ == "__main__":
    unittest.main()
