#!/usr/bin/env python3
"""docs/client-reference.md from the operation table and its descriptions.

    client_reference.py --cxx CXX TABLE DESCRIPTIONS OUT
        write the page made from TABLE (src/client/session_ops.def) and
        DESCRIPTIONS (src/client/session_ops_doc.md) to OUT
    client_reference.py --cxx CXX --check TABLE DESCRIPTIONS PAGE
        0 when every operation of the table has its description, every
        description names operations of the table with the table's
        arguments, and PAGE is the page made from the two; else 1 and what
        is wrong

The table is read through the C preprocessor (CXX -E), so that its local
row macros expand as they do for the library: every facade row of
CQZSession (the rows of class CQZSessionSOAP alone are not part of the
installed facade) gives one form, Name and its declaration. An operation
with several forms (overloads) has one form per row.

The descriptions file is Markdown with three kinds of lines outside code
blocks: "## Title" opens a section (the text after it, up to its first
entry, is the section's own), "### Name(arg, arg, ...)" names one form of
an operation by its argument names in the table's order, and every other
line belongs to what came last. Consecutive "###" lines make one entry:
forms that share one description. The text of an entry must be given, and
every name in backticks that has the shape of an argument (szX, pszX, lX,
plX, fX, bX, ...) must be an argument of one of the entry's forms.
"""
import os
import re
import subprocess
import sys
import tempfile

# The facade's row macros: kind and the position of the declaration.
FACADE_MACROS = {
    "QZ_FACADE_OP": 5,
    "QZ_FACADE_LINES": 7,
    "QZ_FACADE_COMPLETE": 6,
    "QZ_FACADE_DELEGATE": 7,
    "QZ_FACADE_SHORT": 5,
    "QZ_FACADE_OVERLOAD": 5,
    "QZ_FACADE_CALL": 8,
    "QZ_FACADE_SILENT": 4,
    "QZ_FACADE_LOCAL": 6,
    "QZ_SOAP_ONLY_OP": 5,
}
MARK = "@@QZREF@@"
HEADER = re.compile(r"^### (\w+)\(([^()]*)\)\s*$")
ARG_SHAPE = re.compile(r"^(?:ppsz|psz|sz|pul|ul|pdw|dw|pl|lp|l|pb|b|f|n|e)[A-Z]\w*$")


class Form:
    def __init__(self, kind, name, decl):
        self.kind = kind
        self.name = name
        self.decl = decl  # "(const char* szA, long lB)"
        self.params = split_params(decl)
        self.args = tuple(p[1] for p in self.params)

    def key(self):
        return (self.name, self.args)

    def signature(self):
        prefix = "static long" if self.kind == "QZ_FACADE_LOCAL" else "long"
        return "%s %s(%s);" % (prefix, self.name, ", ".join(t + " " + n for t, n in self.params))


def split_params(decl):
    text = decl.strip()
    if not (text.startswith("(") and text.endswith(")")):
        raise ValueError("declaration is not in parentheses: " + decl)
    text = text[1:-1].strip()
    if not text:
        return []
    out = []
    for part in text.split(","):
        part = " ".join(part.split())
        m = re.match(r"^(.*?)\s*\b(\w+)$", part)
        if not m or not m.group(1):
            raise ValueError("argument without type and name: " + part)
        ptype = re.sub(r"\s*\*", "*", m.group(1)).strip()
        out.append((ptype, m.group(2)))
    return out


def table_forms(cxx, table_path):
    """The facade's forms, in the table's order, through the preprocessor."""
    table_path = os.path.abspath(table_path)
    lines = []
    for macro, nargs in FACADE_MACROS.items():
        params = ["N", "D"] + ["a%d" % i for i in range(nargs - 2)]
        lines.append("#define %s(%s) %s %s N #D" % (macro, ", ".join(params), MARK, macro))
    lines.append('#include "%s"' % table_path)
    with tempfile.NamedTemporaryFile("w", suffix=".cc", delete=False) as f:
        f.write("\n".join(lines) + "\n")
        probe = f.name
    try:
        # The table includes nothing of its own; the include path lets a row
        # name another file of the client layer should it ever do so.
        src_dir = os.path.dirname(os.path.dirname(table_path))
        out = subprocess.run([cxx, "-E", "-P", "-x", "c++", "-I", src_dir, probe], capture_output=True, text=True)
    finally:
        os.unlink(probe)
    if out.returncode != 0:
        raise RuntimeError("the preprocessor failed on %s:\n%s" % (table_path, out.stderr))
    forms = []
    for chunk in " ".join(out.stdout.split("\n")).split(MARK)[1:]:
        m = re.match(r'\s*(\w+)\s+(\w+)\s+"((?:[^"\\]|\\.)*)"', chunk)
        if not m:
            raise RuntimeError("unreadable row: " + chunk[:200])
        kind, name, decl = m.group(1), m.group(2), m.group(3).replace('\\"', '"')
        if kind == "QZ_SOAP_ONLY_OP":
            continue
        forms.append(Form(kind, name, decl))
    return forms


class Entry:
    def __init__(self, line):
        self.headers = []  # (name, args, line number)
        self.body = []
        self.line = line


class Section:
    def __init__(self, title, line):
        self.title = title
        self.line = line
        self.intro = []
        self.entries = []


def read_descriptions(path):
    """Preamble lines and the sections with their entries."""
    preamble, sections = [], []
    target = preamble
    entry = None
    in_code = False
    with open(path, encoding="utf-8") as f:
        for no, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if line.lstrip().startswith("```"):
                in_code = not in_code
            if not in_code and line.startswith("## "):
                sections.append(Section(line[3:].strip(), no))
                target = sections[-1].intro
                entry = None
                continue
            m = HEADER.match(line) if not in_code else None
            if m:
                if not sections:
                    sections.append(Section("Operations", no))
                if entry is None or entry.body:
                    entry = Entry(no)
                    sections[-1].entries.append(entry)
                args = tuple(a.strip() for a in m.group(2).split(",")) if m.group(2).strip() else ()
                entry.headers.append((m.group(1), args, no))
                target = entry.body
                continue
            if not in_code and line.startswith("### "):
                raise ValueError("%s:%d: an entry line is \"### Name(arg, ...)\": %s" % (path, no, line))
            target.append(line)
    return preamble, sections


def check(forms, sections, desc_path):
    """The faults of the descriptions against the table, as texts."""
    faults = []
    by_key = {f.key(): f for f in forms}
    names = {}
    for f in forms:
        names.setdefault(f.name, []).append(f)
    seen = {}
    for section in sections:
        for entry in section.entries:
            entry_args = set()
            for name, args, no in entry.headers:
                where = "%s:%d" % (desc_path, no)
                if (name, args) in seen:
                    faults.append("%s: %s(%s) is described twice (first at line %d)" %
                                  (where, name, ", ".join(args), seen[(name, args)]))
                    continue
                seen[(name, args)] = no
                if (name, args) in by_key:
                    entry_args.update(args)
                elif name in names:
                    table = "; ".join("(%s)" % ", ".join(f.args) for f in names[name])
                    faults.append("%s: %s(%s): the table's arguments of %s are %s" %
                                  (where, name, ", ".join(args), name, table))
                else:
                    faults.append("%s: %s is not an operation of the table" % (where, name))
            text = "\n".join(entry.body).strip()
            first = entry.headers[0]
            if not text:
                faults.append("%s:%d: %s has no description text" % (desc_path, first[2], first[0]))
            in_code = False
            for offset, line in enumerate(entry.body):
                if line.lstrip().startswith("```"):
                    in_code = not in_code
                if in_code:
                    continue
                for token in re.findall(r"`([^`\s]+)`", line):
                    if ARG_SHAPE.match(token) and token not in entry_args:
                        faults.append("%s:%d: `%s` is not an argument of %s" %
                                      (desc_path, entry.headers[-1][2] + 1 + offset, token,
                                       ", ".join(sorted({h[0] for h in entry.headers}))))
    for f in forms:
        if f.key() not in seen:
            faults.append("%s(%s): no description in %s" % (f.name, ", ".join(f.args), desc_path))
    return faults


def anchor(name):
    return name.lower()


def render(forms, preamble, sections, table_rel, desc_rel):
    by_key = {f.key(): f for f in forms}
    out = ["<!-- Made by scripts/client_reference.py from %s and %s: edit those, then run" % (table_rel, desc_rel),
           "     `cmake --build <tree> --target client_reference_update`. -->"]
    out.extend(preamble)
    index = sorted({f.name for f in forms}, key=lambda n: (n.lower(), n))
    while out and out[-1] == "":
        out.pop()
    out.append("")
    out.append("## Index")
    out.append("")
    out.append(", ".join("[%s](#%s)" % (n, anchor(n)) for n in index) + ".")
    anchored = set()
    for section in sections:
        out.append("")
        out.append("## " + section.title)
        intro = list(section.intro)
        while intro and intro[-1] == "":
            intro.pop()
        out.extend(intro)
        for entry in section.entries:
            names = []
            for name, _, _ in entry.headers:
                if name not in names:
                    names.append(name)
            out.append("")
            out.append("### " + ", ".join(names))
            for name in names:
                if name not in anchored:
                    anchored.add(name)
                    out.append('<a id="%s"></a>' % anchor(name))
            out.append("")
            out.append("```cpp")
            for name, args, _ in entry.headers:
                form = by_key.get((name, args))
                out.append(form.signature() if form else "long %s(%s);" % (name, ", ".join(args)))
            out.append("```")
            body = list(entry.body)
            while body and body[0] == "":
                body.pop(0)
            while body and body[-1] == "":
                body.pop()
            out.append("")
            out.extend(body)
    return "\n".join(out).rstrip("\n") + "\n"


def main(argv):
    args = argv[1:]
    cxx = os.environ.get("CXX", "c++")
    checking = False
    while args and args[0].startswith("--"):
        if args[0] == "--cxx" and len(args) > 1:
            cxx = args[1]
            args = args[2:]
        elif args[0] == "--check":
            checking = True
            args = args[1:]
        else:
            break
    if len(args) != 3:
        sys.stderr.write(__doc__)
        return 2
    table, desc, page = args
    try:
        forms = table_forms(cxx, table)
        preamble, sections = read_descriptions(desc)
    except (RuntimeError, ValueError, OSError) as e:
        sys.stderr.write("client_reference: %s\n" % e)
        return 1
    faults = check(forms, sections, desc)
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(table))))
    text = render(forms, preamble, sections, os.path.relpath(os.path.abspath(table), root),
                  os.path.relpath(os.path.abspath(desc), root))
    if checking:
        try:
            with open(page, encoding="utf-8") as f:
                current = f.read()
        except OSError as e:
            faults.append("%s: %s" % (page, e))
            current = None
        if current is not None and current != text and not faults:
            faults.append("%s is not the page made from %s and %s: run `cmake --build <tree> --target "
                          "client_reference_update`" % (page, table, desc))
        for fault in faults:
            print(fault)
        if faults:
            print("client_reference: %d fault(s)" % len(faults))
            return 1
        print("client_reference: %d forms of %d operations described" % (len(forms), len({f.name for f in forms})))
        return 0
    if faults:
        for fault in faults:
            print(fault)
        print("client_reference: %d fault(s); the page is written all the same" % len(faults))
    os.makedirs(os.path.dirname(os.path.abspath(page)), exist_ok=True)
    with open(page, "w", encoding="utf-8") as f:
        f.write(text)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
