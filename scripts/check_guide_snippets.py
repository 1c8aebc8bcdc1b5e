#!/usr/bin/env python3
"""The code blocks of docs/getting-started.md against the code CI runs.

Every fenced code block of the guide is preceded by a line naming what it is:

  <!-- snippet: example NAME -->  the lines of the example program between
                                  "// [guide:NAME]" and "// [/guide]" (all
                                  such pieces of NAME in order, each without
                                  its common indentation; a piece that is a
                                  raw string literal, `... = R"(` to `)";`,
                                  is shown without those two lines)
  <!-- snippet: run NAME -->      shell lines the road's test takes from the
                                  guide and runs (getting_started_test.sh
                                  reads them with `--block NAME`, through
                                  its function `block NAME`)
  <!-- snippet: output -->        what the system prints or answers, no code

  check_guide_snippets.py GUIDE EXAMPLE RUNNER
      checks: every block is named; an example block is its region, letter
      for letter; every region of the example is shown; every run block is
      read by RUNNER. Exit status 0, else 1 with what differs.
  check_guide_snippets.py --block NAME GUIDE
      prints the run block NAME (exit status 1 when there is none).
"""
import difflib
import re
import sys

TAG = re.compile(r"^<!-- snippet: (example|run) ([A-Za-z0-9_-]+) -->$|^<!-- snippet: (output) -->$")
OPEN = re.compile(r"^\s*// \[guide:([A-Za-z0-9_-]+)\]\s*$")
CLOSE = re.compile(r"^\s*// \[/guide\]\s*$")


def dedent(lines):
    width = min((len(l) - len(l.lstrip(" ")) for l in lines if l.strip()), default=0)
    return [l[width:] if l.strip() else "" for l in lines]


def regions(path):
    """NAME -> its text; errors."""
    out, errors = {}, []
    name, piece, start = None, [], 0
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for n, line in enumerate(lines, 1):
        if m := OPEN.match(line):
            if name is not None:
                errors.append(f"{path}:{n}: region {m.group(1)} opens inside region {name} (line {start})")
            name, piece, start = m.group(1), [], n
        elif CLOSE.match(line):
            if name is None:
                errors.append(f"{path}:{n}: a region closes that was not opened")
                continue
            if piece and piece[0].rstrip().endswith('R"(') and piece[-1].strip().startswith(')"'):
                piece = piece[1:-1]
            else:
                piece = dedent(piece)
            out.setdefault(name, []).extend(piece)
            name = None
        elif name is not None:
            piece.append(line)
    if name is not None:
        errors.append(f"{path}:{start}: region {name} is not closed")
    return {k: "\n".join(v) for k, v in out.items()}, errors


def blocks(path):
    """[(line, kind, name, text)]; errors."""
    out, errors = [], []
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    n = 0
    while n < len(lines):
        if not lines[n].startswith("```"):
            n += 1
            continue
        start = n
        end = n + 1
        while end < len(lines) and not lines[end].startswith("```"):
            end += 1
        if end == len(lines):
            errors.append(f"{path}:{start + 1}: a code block that does not end")
            break
        text = "\n".join(lines[start + 1:end])
        before = start - 1
        while before >= 0 and not lines[before].strip():
            before -= 1
        m = TAG.match(lines[before]) if before >= 0 else None
        if m is None:
            errors.append(f"{path}:{start + 1}: a code block without a '<!-- snippet: ... -->' line before it")
        else:
            out.append((start + 1, m.group(1) or m.group(3), m.group(2), text))
        n = end + 1
    # Indented blocks are not used: each would escape the check.
    fenced = False
    for k, line in enumerate(lines):
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced and line.startswith("    ") and line.strip() and k > 0 and not lines[k - 1].strip():
            errors.append(f"{path}:{k + 1}: an indented code block; give it a fence and a snippet line")
    return out, errors


def main(argv):
    if len(argv) == 4 and argv[1] == "--block":
        found, errors = blocks(argv[3])
        texts = [t for _, kind, name, t in found if kind == "run" and name == argv[2]]
        if len(texts) != 1:
            print(f"{argv[3]}: {len(texts)} run blocks named {argv[2]}", file=sys.stderr)
            return 1
        print(texts[0])
        return 0
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    guide, example, runner = argv[1:]
    code, errors = regions(example)
    found, more = blocks(guide)
    errors += more
    with open(runner, encoding="utf-8") as f:
        runner_text = f.read()
    shown = set()
    for line, kind, name, text in found:
        if kind == "example":
            if name not in code:
                errors.append(f"{guide}:{line}: the example has no region {name}")
                continue
            shown.add(name)
            if text != code[name]:
                diff = "\n".join(difflib.unified_diff(code[name].split("\n"), text.split("\n"),
                                                      f"{example} [guide:{name}]", f"{guide}:{line}", lineterm=""))
                errors.append(f"{guide}:{line}: the block differs from the example's region {name}:\n{diff}")
        elif kind == "run" and not re.search(rf"\bblock {re.escape(name)}\b", runner_text):
            errors.append(f"{guide}:{line}: the run block {name} is not read by {runner}")
    for name in sorted(set(code) - shown):
        errors.append(f"{example}: region {name} is not shown in {guide}")
    for e in errors:
        print(e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
