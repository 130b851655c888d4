#!/usr/bin/python3
"""Checks that a program's manual page says what its --help says.

usage: man_test.py PROGRAM PAGE.1.gz PAGE.h2m

The page is made from the help by help2man, with the extra sections of the
.h2m file; this renders the installed page with man, as a reader sees it, and
checks that every usage line, command, option and paragraph of the help is in
it, that every option the .h2m file names is one the help has, and that every
paragraph the .h2m file adds text after is still in the help (help2man drops
the text of a pattern that matches nothing without a word). --help is run
without a display, as help2man runs it at build time.
"""
import os
import re
import subprocess
import sys


def normalized(text):
    # man justifies and hyphenates: a hyphenation point at a line end is
    # U+2010, a hyphen written in the page an ASCII one.
    return " ".join(re.sub("\u2010\n\\s*", "", text).split())


def help_entries(help_text):
    """The pieces of the help: usage lines, headings' entries and paragraphs."""
    usage, pieces = [], []
    lines = help_text.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        head = re.match(r"(Usage:|  or:) +(.*)", line)
        if head:
            usage.append(head.group(2))
            i += 1
            continue
        if not line.strip() or re.fullmatch(r"\S.*:", line):
            i += 1
            continue
        # An entry (tag, then its text after two spaces or on the next
        # lines) or a paragraph, with the lines indented as its text.
        entry = re.match(r"( +)(\S.*?)(?:  +(\S.*))?$", line)
        text_column = None
        if entry and entry.group(3):
            text_column = line.index(entry.group(3))
        elif entry and i + 1 < len(lines) and re.match(r" {20,}\S", lines[i + 1]):
            text_column = len(lines[i + 1]) - len(lines[i + 1].lstrip())
        elif entry:
            text_column = len(entry.group(1))
        piece = [line.strip()]
        i += 1
        while i < len(lines) and lines[i].strip():
            indent = len(lines[i]) - len(lines[i].lstrip())
            if text_column is not None and indent != text_column:
                break
            if text_column is None and indent != 0:
                break
            piece.append(lines[i].strip())
            i += 1
        pieces.append(" ".join(piece))
    return usage, pieces


def main():
    program, page, extra = sys.argv[1:4]
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    shown = subprocess.run([program, "--help"], env=env, capture_output=True, text=True)
    if shown.returncode != 0:
        sys.exit(f"{program} --help without a display failed ({shown.returncode}):\n{shown.stderr}")
    help_text = shown.stdout
    env.update(LC_ALL="C.UTF-8", MANWIDTH="200", MANPAGER="cat", PAGER="cat")
    env.pop("MAN_KEEP_FORMATTING", None)
    rendered = subprocess.run(["man", "-l", page], env=env, capture_output=True, text=True,
                              check=True).stdout
    text = normalized(rendered)
    failures = []

    usage, pieces = help_entries(help_text)
    if not usage:
        failures.append("the help has no Usage: line")
    name = os.path.basename(program)
    synopsis = normalized(rendered.split("SYNOPSIS", 1)[-1].split("DESCRIPTION", 1)[0])
    for line in usage:
        words = line.split()
        words[0] = os.path.basename(words[0])  # Qt's help names the program as run
        if words[0] != name or normalized(" ".join(words)) not in synopsis:
            failures.append(f"usage not in SYNOPSIS: {line}")
    for piece in pieces:
        if normalized(piece) not in text:
            failures.append(f"not in the page: {piece}")

    # The options the help has, from its entries' tags.
    options = set()
    for piece in pieces:
        if piece.startswith("-"):
            tag = re.split(r"  +| [(A-Z]", piece)[0]
            options.update(re.findall(r"--[a-z][\w-]*|(?<![\w-])-[a-z]\b", tag))

    with open(extra, encoding="utf-8") as f:
        blocks = f.read()
    # The lines before the first section or pattern are help2man's own
    # options and comments.
    start = re.search(r"^(\[.*\]|/.*/[ims]*)\s*$", blocks, re.M)
    blocks = blocks[start.start():] if start else ""
    plain = re.sub(r"\\f[BIRP]|\\&", "", blocks.replace("\\-", "-"))
    for option in sorted(set(re.findall(r"(?<![\w-])--[a-z][\w-]*", plain))):
        if option not in options:
            failures.append(f"{extra} names {option}, which the help does not have")
    for pattern, flags in re.findall(r"^/(.*)/([ims]*)\s*$", blocks, re.M):
        compiled = re.compile(pattern, sum(getattr(re, f.upper()) for f in flags))
        if not compiled.search(help_text):
            failures.append(f"{extra}: /{pattern}/ matches no paragraph of the help")
    for section in re.findall(r"^\[[<=>]?(.*)\]\s*$", blocks, re.M):
        if section.upper() not in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS") and \
                not re.search(rf"^{re.escape(section.upper())}$", rendered, re.M):
            failures.append(f"{extra}: section {section} is not in the page")

    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print(f"{name}: the page holds all {len(usage)} usage lines and {len(pieces)} entries "
              f"of the help; what {os.path.basename(extra)} names and follows is in the help")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
