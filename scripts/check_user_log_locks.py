#!/usr/bin/env python3
"""Checks that every test case touching the client library's per-user log
files holds the client_user_logs lock of its CTest entry.

The files (/tmp/<uid>/qzsa.log, qzsa-error.log) are shared by every process
of the user: a case that makes them, reads their lines or removes them again
runs one entry at a time with the others (RESOURCE_LOCK client_user_logs),
or one case's removal takes away the file another case is reading. The
cases are named by hand in two lists (src/client/CMakeLists.txt for the
library's own tests, tests/CMakeLists.txt for the client system cases);
this check finds the cases from their code and names each one a list
lacks.

A case touches the files when its body, or the fixture class it runs in,
uses UserLogFiles, UserLogMark, a WithLog(...) helper, or names qzsa.log or
qzsa-error.log outside a case directory of its own (dir_.file(...)).

Usage: check_user_log_locks.py SOURCE_DIR   (exit 0 when every case is held)
"""
import glob
import os
import re
import sys

MARK = re.compile(r'UserLogFiles|UserLogMark|\bWithLog\(|"/?qzsa(?:-error)?\.log"')
OWN_DIR = re.compile(r'\.file\("qzsa(?:-error)?\.log"\)')
CASE = re.compile(r'^(?:TEST|TEST_F|TEST_P)\((\w+),\s*(\w+)\)', re.M)
CLASS = re.compile(r'^(?:class|struct)\s+(\w+)\s*(?:final\s*)?:[^{;]*\{', re.M)


def touches(text):
    return MARK.search(OWN_DIR.sub("", text)) is not None


def block(text, start):
    """The text from start to the end of its outermost braces."""
    depth = 0
    opened = False
    for i in range(start, len(text)):
        c = text[i]
        if c == "{":
            depth += 1
            opened = True
        elif c == "}":
            depth -= 1
            if opened and depth == 0:
                return text[start:i + 1]
    return text[start:]


def held_list(cmake_file, variable):
    text = open(cmake_file, encoding="utf-8").read()
    m = re.search(r"set\(" + variable + r"\s+(.*?)\)", text, re.S)
    if m is None:
        sys.exit("%s: no set(%s ...)" % (cmake_file, variable))
    return set(m.group(1).split())


def needing(files):
    """(file, Suite.Case) of every case that touches the files."""
    out = []
    for path in sorted(files):
        text = open(path, encoding="utf-8").read()
        fixtures = {m.group(1) for m in CLASS.finditer(text) if touches(block(text, m.start()))}
        for m in CASE.finditer(text):
            if m.group(1) in fixtures or touches(block(text, m.start())):
                out.append((path, m.group(1) + "." + m.group(2)))
    return out


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    groups = [
        (os.path.join(root, "src/client/CMakeLists.txt"), "client_user_log_cases",
         glob.glob(os.path.join(root, "src/client/**/*_test.cc"), recursive=True)),
        (os.path.join(root, "tests/CMakeLists.txt"), "client_commands_user_log_cases",
         glob.glob(os.path.join(root, "tests/system/client_*"))),
    ]
    missing = []
    for cmake_file, variable, files in groups:
        held = held_list(cmake_file, variable)
        for path, case in needing(files):
            if case not in held and case.split(".")[0] not in held:
                missing.append("%s: %s is not in %s (%s)" % (os.path.relpath(path, root), case, variable,
                                                           os.path.relpath(cmake_file, root)))
    for line in missing:
        print(line)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
