#!/usr/bin/python3
"""Shows how `solvane-cli run` writes its row line on a terminal.

usage: terminal_test.py SOLVANE_CLI EXAMPLE_WORKBOOK

Runs the tool on a copy of the workbook under a pseudo-terminal: with
TERM=xterm the row line is redrawn in place (it erases the line with
ESC [ K); with TERM=dumb, or no TERM, no escape sequence is sent at all.
Exit status 0 when both hold, 1 otherwise.
"""
import os
import pty
import shutil
import sys
import tempfile

cli, example = sys.argv[1], sys.argv[2]


def run_on_terminal(term):
    with tempfile.TemporaryDirectory(prefix="solvane-terminal-") as folder:
        book = os.path.join(folder, "survey.xls")
        shutil.copy(example, book)
        env = {k: v for k, v in os.environ.items() if k != "TERM"}
        if term is not None:
            env["TERM"] = term
        pid, fd = pty.fork()
        if pid == 0:
            os.execve(cli, [cli, "run", book], env)
        out = b""
        while True:
            try:
                chunk = os.read(fd, 4096)
            except OSError:  # the terminal closes with the child
                break
            if not chunk:
                break
            out += chunk
        os.waitpid(pid, 0)
        return out


failed = False
if b"\x1b[K" not in run_on_terminal("xterm"):
    print("TERM=xterm: the row line is not redrawn in place")
    failed = True
for term in ("dumb", None):
    out = run_on_terminal(term)
    if b"\x1b" in out:
        print("TERM=%s: an escape sequence was sent: %r" % (term, out[:200]))
        failed = True
    if b"Processing completed" not in out:
        print("TERM=%s: the run did not end as it should: %r" % (term, out[:200]))
        failed = True
sys.exit(1 if failed else 0)
