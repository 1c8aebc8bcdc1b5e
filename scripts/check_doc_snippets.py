#!/usr/bin/env python3
"""Checks that the snippets a page of docs/ includes from a file are that
file, byte for byte, so that a snippet cannot differ from the code CI runs.

A snippet is marked by an HTML comment line naming its file relative to
the source tree, directly before the fenced block (blank lines between are
allowed):

    <!-- snippet: examples/definitions/xor_choice.xml -->
    ```xml
    ...the file's text...
    ```

The block's lines, each ended by a line feed, must equal the file's text.
Every file a --require pattern matches must be the snippet of at least one
of the pages checked, so that an example file cannot be left out of its
page.

Usage: check_doc_snippets.py SOURCE_DIR PAGE... [--require GLOB]...
(PAGE and GLOB relative to SOURCE_DIR; exit 0 when every snippet equals its
file and every required file is included, else 1 with one line per fault).
"""
import argparse
import glob
import os
import re
import sys

MARK = re.compile(r"^<!--\s*snippet:\s*(\S+)\s*-->\s*$")
FENCE = re.compile(r"^(`{3,}|~{3,})")


def closes(line, opening):
    """True when the line ends a block opened by the fence `opening`: the
    same character, at least as many times, and nothing else."""
    text = line.strip()
    return len(text) >= len(opening) and text == opening[0] * len(text)


def snippets(page_path):
    """(line number of the mark, file named, the block's text or None when
    no fenced block follows the mark) of every mark of a page."""
    with open(page_path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    found = []
    i = 0
    while i < len(lines):
        m = MARK.match(lines[i])
        if m is None:
            i += 1
            continue
        mark_line = i + 1
        j = i + 1
        while j < len(lines) and lines[j].strip() == "":
            j += 1
        fence = FENCE.match(lines[j]) if j < len(lines) else None
        if fence is None:
            found.append((mark_line, m.group(1), None))
            i = j
            continue
        opening = fence.group(1)
        k = j + 1
        while k < len(lines) and not closes(lines[k], opening):
            k += 1
        if k >= len(lines):
            found.append((mark_line, m.group(1), None))
            i = k
            continue
        found.append((mark_line, m.group(1), "".join(line + "\n" for line in lines[j + 1:k])))
        i = k + 1
    return found


def first_difference(want, got):
    """The first line (1-based) where two texts differ, with both lines and
    their line ends."""
    w, g = want.splitlines(keepends=True), got.splitlines(keepends=True)
    for n in range(max(len(w), len(g))):
        a = w[n] if n < len(w) else "<end of text>"
        b = g[n] if n < len(g) else "<end of text>"
        if a != b:
            return n + 1, a, b
    return None


def main(argv):
    parser = argparse.ArgumentParser(description="Snippets of docs/ pages equal their files.")
    parser.add_argument("source_dir")
    parser.add_argument("pages", nargs="+")
    parser.add_argument("--require", action="append", default=[])
    args = parser.parse_args(argv)
    root = os.path.abspath(args.source_dir)
    faults = []
    included = set()
    count = 0
    for page in args.pages:
        page_path = os.path.join(root, page)
        if not os.path.isfile(page_path):
            faults.append("%s: no such page" % page)
            continue
        for line, name, block in snippets(page_path):
            count += 1
            where = "%s:%d" % (page, line)
            path = os.path.normpath(os.path.join(root, name))
            if not path.startswith(root + os.sep) or not os.path.isfile(path):
                faults.append("%s: the snippet's file %s does not exist in the tree" % (where, name))
                continue
            included.add(os.path.relpath(path, root))
            if block is None:
                faults.append("%s: no fenced block follows the snippet mark of %s" % (where, name))
                continue
            with open(path, encoding="utf-8", newline="") as f:
                text = f.read()
            diff = first_difference(text, block)
            if diff is not None:
                n, want, got = diff
                faults.append("%s: the snippet differs from %s at its line %d: the file has %r, the page %r" %
                              (where, name, n, want, got))
    for pattern in args.require:
        for path in sorted(glob.glob(os.path.join(root, pattern))):
            rel = os.path.relpath(path, root)
            if rel not in included:
                faults.append("%s is the snippet of none of %s" % (rel, ", ".join(args.pages)))
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print("%d snippets equal their files" % count)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
