#!/usr/bin/env python3
"""docs/client-reference.md from the operation table and its descriptions.

    client_reference.py [--cxx CXX] [SOURCES] TABLE DESCRIPTIONS OUT
        write the page made from TABLE (src/client/session_ops.def) and
        DESCRIPTIONS (src/client/session_ops_doc.md) to OUT; with
        --catalogue-out FILE also the query catalogue page with its list of
        filter keys made anew
    client_reference.py [--cxx CXX] [SOURCES] --check TABLE DESCRIPTIONS PAGE
        0 when every operation of the table has its description, every
        description names operations of the table with the table's
        arguments, every fact an entry states agrees with the code's tables
        below, PAGE is the page made from the two and the query catalogue
        page holds the list of filter keys made from the key table; else 1
        and what is wrong

SOURCES, the code's own tables an entry's facts are held to (each relative
to the checkout holding TABLE unless given):
    --properties FILE  db/properties.dat: record sets, row elements, fields
    --keys FILE        src/server/query/list_keys.def: the list builders'
                       filter keys (read through the preprocessor)
    --rights FILE      src/server/query/folder_auth.h: the AUTHID_ bits
    --codes FILE       src/common/runtime/qzerrors.def: the code table
    --enums FILE       src/client/session_enums.h: the letter enumerations
    --catalogue FILE   docs/query-catalogue.md: its list of filter keys

The table is read through the C preprocessor (CXX -E), so that its local
row macros expand as they do for the library: every facade row of
CQZSession (the rows of class CQZSessionSOAP alone are not part of the
installed facade) gives one form, Name and its declaration. An operation
with several forms (overloads) has one form per row. The SOAP rows
(QZ_SOAP_ROW) name the kind of each argument: an argument carried as CDATA
other than the session, a filter or a file-id list is a record set.

The descriptions file is Markdown with three kinds of lines outside code
blocks: "## Title" opens a section (the text after it, up to its first
entry, is the section's own), "### Name(arg, arg, ...)" names one form of
an operation by its argument names in the table's order, and every other
line belongs to what came last. Consecutive "###" lines make one entry:
forms that share one description. The text of an entry must be given, and
every name in backticks that has the shape of an argument (szX, pszX, lX,
plX, fX, bX, ...) must be an argument of one of the entry's forms.

Fact lines of an entry (each begins with "@"; the page shows them as a
list after the entry's text, in the order below):
    @id ARG KIND: text           the kind of an id argument
    @letters ARG ENUM: L L ...   the letters a letter argument takes, values
                                 of the enumeration ENUM
    @checkout OPERATION text     the check-out the operation needs first
    @right AUTHID_X text         a right it needs and on what ("as a manager
                                 of ...": a right of the manager list; "read
                                 on ...": a right it reads, never refuses)
    @rs ARG RECORDSET [rows=AMD] a record set it reads; its field lines
      FIELD [needed[=AMD]] [dirty][: text]   follow, indented by two
    @rs ARG -: text              a text in the place of a record set that
                                 the server keeps or passes on as it is
    @filter ARG BUILDER [RECORD ...]         the filter of a list, its keys
                                 taken from the key table (a name of a key's
                                 shape in backticks in the entry's text must
                                 be one of them)
The preamble may hold "@idkind ARG KIND: text" lines: the kind of an id
argument wherever an entry does not name it. Every id argument (an input
whose name ends in ID or IDs) of every form must have its kind; every
filter argument (szFilterXML, pszFilterXML) and every record-set argument
its line; a paged form (with ppszQueryHandle) points to the section on
paged lists by itself.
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
SOAP_MARK = "@@QZSOAP@@"
HEADER = re.compile(r"^### (\w+)\(([^()]*)\)\s*$")
ARG_SHAPE = re.compile(r"^(?:ppsz|psz|sz|pul|ul|pdw|dw|pl|lp|l|pb|b|f|n|e)[A-Z]\w*$")
# An input id argument: not an output pointer, its name ends in ID or IDs.
ID_SHAPE = re.compile(r"^(?:sz|l|ul|n)[A-Z]\w*IDs?$")
FILTER_ARGS = ("szFilterXML", "pszFilterXML")
# CDATA elements of the SOAP rows that are not record sets.
NOT_RECORD_SETS = ("SessionInfoXML", "FilterXML", "FileIDXML")
PAGED_ARG = "ppszQueryHandle"
PAGED_ANCHOR = "paged-lists"
NEEDS = {"QZ_KEY_NEEDED": "needed", "QZ_KEY_ONE_OF": "one of", "QZ_KEY_OPTIONAL": ""}
CATALOGUE_BEGIN = "<!-- filter keys: made by scripts/client_reference.py from src/server/query/list_keys.def -->"
CATALOGUE_END = "<!-- end of the filter keys -->"
ROW_MARKS = {"A": "add", "M": "change", "D": "delete"}


class Form:
    def __init__(self, kind, name, decl):
        self.kind = kind
        self.name = name
        self.decl = decl  # "(const char* szA, long lB)"
        self.params = split_params(decl)
        self.args = tuple(p[1] for p in self.params)
        self.types = {n: t for t, n in self.params}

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


def preprocess(cxx, path, defines):
    """The text of PATH through the preprocessor with the given macros."""
    path = os.path.abspath(path)
    lines = list(defines) + ['#include "%s"' % path]
    with tempfile.NamedTemporaryFile("w", suffix=".cc", delete=False) as f:
        f.write("\n".join(lines) + "\n")
        probe = f.name
    try:
        # The include path lets a row name another file of its layer.
        src_dir = os.path.dirname(os.path.dirname(path))
        out = subprocess.run([cxx, "-E", "-P", "-x", "c++", "-I", src_dir, probe], capture_output=True, text=True)
    finally:
        os.unlink(probe)
    if out.returncode != 0:
        raise RuntimeError("the preprocessor failed on %s:\n%s" % (path, out.stderr))
    return " ".join(out.stdout.split("\n"))


def table_forms(cxx, table_path):
    """The facade's forms, in the table's order, and the SOAP rows' record-set
    arguments by operation name."""
    defines = []
    for macro, nargs in FACADE_MACROS.items():
        params = ["N", "D"] + ["a%d" % i for i in range(nargs - 2)]
        defines.append("#define %s(%s) %s %s N #D" % (macro, ", ".join(params), MARK, macro))
    defines.append("#define QZ_SOAP_ROW(N, M, S, R, U, P, O) %s N P" % SOAP_MARK)
    text = preprocess(cxx, table_path, defines)
    forms = []
    soap = {}
    for chunk in text.split(SOAP_MARK)[1:]:
        m = re.match(r'\s*(\w+)\s+"([^"]*)"', chunk)
        if m:
            soap.setdefault(m.group(1), []).append(m.group(2))
    text = re.sub(re.escape(SOAP_MARK) + r'\s*\w+\s+"[^"]*"', " ", text)
    for chunk in text.split(MARK)[1:]:
        m = re.match(r'\s*(\w+)\s+(\w+)\s+"((?:[^"\\]|\\.)*)"', chunk)
        if not m:
            raise RuntimeError("unreadable row: " + chunk[:200])
        kind, name, decl = m.group(1), m.group(2), m.group(3).replace('\\"', '"')
        if kind == "QZ_SOAP_ONLY_OP":
            continue
        forms.append(Form(kind, name, decl))
    return forms, soap


def record_set_args(form, soap):
    """The arguments of a form its SOAP row carries as a record set."""
    out = set()
    for params in soap.get(form.name, []):
        for item in params.split():
            m = re.match(r"^(\w*)=c(\d+)$", item)
            if not m or m.group(1) in NOT_RECORD_SETS:
                continue
            pos = int(m.group(2))
            # The row is the fullest form's: a shorter overload may hold an
            # output at that place.
            if pos < len(form.args) and form.params[pos][0] == "const char*":
                out.add(form.args[pos])
    return out


# ---- the code's own tables ---------------------------------------------------


class RecordSet:
    def __init__(self, name, line):
        self.name = name
        self.line = line
        self.table = None
        self.record = None
        self.fields = {}  # lower-case element -> (element, column, type letter)


def read_properties(path):
    """Record sets of the object catalogue by lower-case name."""
    sets = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for no, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith(";"):
                continue
            m = re.match(r"^\[(\w+)\]$", line)
            if m:
                current = RecordSet(m.group(1), no)
                sets[current.name.lower()] = current
                continue
            if current is None:
                continue
            if line.startswith("Table:"):
                current.table = current.table or line[6:].strip()
            elif line.startswith("Record:"):
                current.record = line[7:].strip()
            else:
                parts = line.split(":")
                if len(parts) >= 3:
                    current.fields[parts[1].lower()] = (parts[1], parts[0], parts[2])
    return sets


class Builder:
    def __init__(self, name, function, records, none, unknown):
        self.name = name
        self.function = function
        self.records = records
        self.none = none
        self.unknown = unknown
        self.keys = []  # (key, need, text)


def read_keys(cxx, path):
    """The list builders of the key table and their keys, in order: a
    builder's own keys, then the fields its QZ_LIST_FIELDS rows name (a field
    named twice counts once)."""
    bmark, fmark, kmark, sep = "@@QZLB@@", "@@QZLF@@", "@@QZLK@@", "@@QZS@@"
    defines = [
        "#define QZ_LIST_KEY_ROW(Ident, Name, Need, Text) %s Name %s #Need %s Text %s" % (kmark, sep, sep, sep),
        "#define QZ_LIST_FIELD_ROW(Name, Sql, Type, Before, Table, Text) %s Name %s \"QZ_KEY_OPTIONAL\" %s Text %s"
        % (kmark, sep, sep, sep),
        "#define QZ_LIST_BUILDER(Builder, Keys, Function, Records, None, Unknown) "
        "%s #Builder %s Function %s Records %s None %s Unknown %s Keys(QZ_LIST_KEY_ROW)" % ((bmark,) + (sep,) * 5),
        "#define QZ_LIST_FIELDS(Builder, Fields) %s #Builder %s Fields(QZ_LIST_FIELD_ROW)" % (fmark, sep),
    ]
    text = preprocess(cxx, path, defines)
    builders = {}
    order = []
    parts = re.split("(%s|%s|%s)" % (bmark, fmark, kmark), text)
    current = None
    for i in range(1, len(parts), 2):
        mark, chunk = parts[i], parts[i + 1]
        values = [c_string(v) for v in chunk.split(sep)]
        if mark == bmark:
            if len(values) < 6:
                raise RuntimeError("unreadable builder row in %s: %s" % (path, chunk[:200]))
            current = Builder(*values[:5])
            builders[current.name] = current
            order.append(current)
        elif mark == fmark:
            if values[0] not in builders:
                raise RuntimeError("%s: QZ_LIST_FIELDS names no builder before it: %s" % (path, values[0]))
            current = builders[values[0]]
        else:
            if len(values) < 4 or current is None:
                raise RuntimeError("unreadable key row in %s: %s" % (path, chunk[:200]))
            key, need, what = values[:3]
            if need not in NEEDS:
                raise RuntimeError("key %s of %s: need %s is none of %s" % (key, current.name, need, ", ".join(NEEDS)))
            if key.lower() not in {x[0].lower() for x in current.keys}:
                current.keys.append((key, need, what))
    return order


def c_string(text):
    """The value of adjacent C string literals."""
    return "".join(re.sub(r"\\(.)", r"\1", s) for s in re.findall(r'"((?:[^"\\]|\\.)*)"', text))


def read_rights(path):
    """AUTHID_ names and their bits."""
    out = {}
    with open(path, encoding="utf-8") as f:
        for m in re.finditer(r"constexpr\s+ULONG\s+(AUTHID_\w+)\s*=\s*(0x[0-9A-Fa-f]+)", f.read()):
            out[m.group(1)] = int(m.group(2), 16)
    return out


def read_codes(path):
    out = {}
    with open(path, encoding="utf-8") as f:
        for m in re.finditer(r"QZ_ERR\(\s*(\w+)\s*,\s*(\d+)\s*\)", f.read()):
            out[m.group(1)] = int(m.group(2))
    return out


def read_enums(path):
    """Enumeration name -> {letter: enumerator}."""
    out = {}
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for m in re.finditer(r"enum\s+(\w+)\s*\{([^}]*)\}", text):
        values = {}
        for v in re.finditer(r"(\w+)\s*=\s*'(.)'", m.group(2)):
            values[v.group(2)] = v.group(1)
        out[m.group(1)] = values
    return out


class Sources:
    def __init__(self, properties, builders, rights, codes, enums):
        self.properties = properties
        self.builders = {b.name: b for b in builders}
        self.builder_list = builders
        self.rights = rights
        self.codes = codes
        self.enums = enums


# ---- the descriptions --------------------------------------------------------


class Fact:
    def __init__(self, kind, line, args, text):
        self.kind = kind
        self.line = line
        self.args = args  # the words after the kind, up to ':'
        self.text = text  # after ':' (or the rest for @right / @checkout)
        self.fields = []  # @rs: (field, needed rows or None, dirty, text, line)


class Entry:
    def __init__(self, line):
        self.headers = []  # (name, args, line number)
        self.body = []
        self.facts = []
        self.line = line


class Section:
    def __init__(self, title, line):
        self.title = title
        self.line = line
        self.intro = []
        self.entries = []


FACT_KINDS = ("id", "letters", "checkout", "right", "rs", "filter")


def parse_fact(line, no, path):
    m = re.match(r"^@(\w+)\s+(.*)$", line)
    if not m or m.group(1) not in FACT_KINDS + ("idkind",):
        raise ValueError("%s:%d: a fact line is \"@%s ...\": %s" % (path, no, "|".join(FACT_KINDS), line))
    kind, rest = m.group(1), m.group(2).strip()
    if kind in ("right", "checkout"):
        words = rest.split(None, 1)
        return Fact(kind, no, words[:1], words[1] if len(words) > 1 else "")
    head, _, text = rest.partition(":")
    words = head.split()
    if kind in ("id", "idkind") and len(words) > 2:
        words = [words[0], " ".join(words[1:])]  # a kind of several words
    return Fact(kind, no, words, text.strip())


def parse_field(line, no, path):
    head, _, text = line.strip().partition(":")
    words = head.split()
    if not words:
        raise ValueError("%s:%d: a field line names a field" % (path, no))
    needed, dirty = None, False
    for w in words[1:]:
        if w == "needed":
            needed = "*"
        elif w.startswith("needed="):
            needed = w[7:]
            if not needed or any(c not in ROW_MARKS for c in needed):
                raise ValueError("%s:%d: needed= takes row marks A, M, D: %s" % (path, no, w))
        elif w == "dirty":
            dirty = True
        else:
            raise ValueError("%s:%d: a field's marks are needed, needed=AMD and dirty: %s" % (path, no, w))
    return (words[0], needed, dirty, text.strip(), no)


def read_descriptions(path):
    """Preamble lines, the preamble's @idkind facts and the sections with
    their entries."""
    preamble, defaults, sections = [], [], []
    target = preamble
    entry = None
    fact = None
    in_code = False
    with open(path, encoding="utf-8") as f:
        for no, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if line.lstrip().startswith("```"):
                in_code = not in_code
            if not in_code and fact is not None and fact.kind == "rs" and line.startswith("  ") and line.strip():
                fact.fields.append(parse_field(line, no, path))
                continue
            fact = None
            if not in_code and line.startswith("@"):
                fact = parse_fact(line, no, path)
                if fact.kind == "idkind":
                    if sections:
                        raise ValueError("%s:%d: @idkind belongs to the preamble" % (path, no))
                    defaults.append(fact)
                elif entry is None:
                    raise ValueError("%s:%d: a fact line belongs to an entry" % (path, no))
                else:
                    entry.facts.append(fact)
                continue
            if not in_code and line.startswith("## "):
                sections.append(Section(line[3:].strip(), no))
                target = sections[-1].intro
                entry = None
                continue
            m = HEADER.match(line) if not in_code else None
            if m:
                if not sections:
                    sections.append(Section("Operations", no))
                if entry is None or entry.body or entry.facts:
                    entry = Entry(no)
                    sections[-1].entries.append(entry)
                args = tuple(a.strip() for a in m.group(2).split(",")) if m.group(2).strip() else ()
                entry.headers.append((m.group(1), args, no))
                target = entry.body
                continue
            if not in_code and line.startswith("### "):
                raise ValueError("%s:%d: an entry line is \"### Name(arg, ...)\": %s" % (path, no, line))
            target.append(line)
    return preamble, defaults, sections


# ---- the check -----------------------------------------------------------------


def check(forms, soap, sections, defaults, desc_path, sources=None):
    """The faults of the descriptions against the table (and, with the
    sources, the facts against the code's tables), as texts."""
    faults = []
    by_key = {f.key(): f for f in forms}
    names = {}
    for f in forms:
        names.setdefault(f.name, []).append(f)
    seen = {}
    kinds = {}
    for d in defaults:
        if len(d.args) != 2:
            faults.append("%s:%d: @idkind takes an argument and its kind" % (desc_path, d.line))
        else:
            kinds[d.args[0]] = d
    for section in sections:
        for entry in section.entries:
            entry_args = set()
            entry_forms = []
            for name, args, no in entry.headers:
                where = "%s:%d" % (desc_path, no)
                if (name, args) in seen:
                    faults.append("%s: %s(%s) is described twice (first at line %d)" %
                                  (where, name, ", ".join(args), seen[(name, args)]))
                    continue
                seen[(name, args)] = no
                if (name, args) in by_key:
                    entry_args.update(args)
                    entry_forms.append(by_key[(name, args)])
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
            faults.extend(check_facts(entry, entry_forms, entry_args, kinds, soap, names, desc_path, sources))
    for f in forms:
        if f.key() not in seen:
            faults.append("%s(%s): no description in %s" % (f.name, ", ".join(f.args), desc_path))
    return faults


def check_facts(entry, forms, entry_args, kinds, soap, names, path, sources):
    faults = []
    op = ", ".join(sorted({h[0] for h in entry.headers}))
    by_kind = {}
    for fact in entry.facts:
        by_kind.setdefault(fact.kind, []).append(fact)
        where = "%s:%d" % (path, fact.line)
        if fact.kind in ("id", "letters", "rs", "filter"):
            if not fact.args:
                faults.append("%s: @%s names an argument" % (where, fact.kind))
                continue
            if fact.args[0] not in entry_args:
                faults.append("%s: @%s %s: not an argument of %s" % (where, fact.kind, fact.args[0], op))
                continue
        if fact.kind == "id" and len(fact.args) != 2:
            faults.append("%s: @id takes an argument and its kind" % where)
        if fact.kind == "checkout":
            if not fact.args or fact.args[0] not in names:
                faults.append("%s: @checkout %s: not an operation of the table" %
                              (where, fact.args[0] if fact.args else ""))
        if sources is None:
            continue
        if fact.kind == "right":
            if not fact.args or fact.args[0] not in sources.rights:
                faults.append("%s: @right %s: no such bit in the rights table" %
                              (where, fact.args[0] if fact.args else ""))
            elif fact.text.startswith(MANAGER) and "QZ_UNAUTHORIZED_ACCESS" not in sources.codes:
                faults.append("%s: @right %s: the code table has no QZ_UNAUTHORIZED_ACCESS" % (where, fact.args[0]))
            elif not fact.text.startswith((MANAGER, READ)) and refusal(fact.args[0], sources) is None:
                faults.append("%s: @right %s: the code table has no refusal for it" % (where, fact.args[0]))
        elif fact.kind == "letters":
            if len(fact.args) != 2 or fact.args[1] not in sources.enums:
                faults.append("%s: @letters %s: name one of the enumerations %s" %
                              (where, fact.args[0], ", ".join(sorted(sources.enums))))
            else:
                values = sources.enums[fact.args[1]]
                for letter in fact.text.split():
                    if letter not in values:
                        faults.append("%s: @letters %s: '%s' is not a value of %s" %
                                      (where, fact.args[0], letter, fact.args[1]))
        elif fact.kind == "rs":
            faults.extend(check_record_set(fact, where, sources))
        elif fact.kind == "filter":
            faults.extend(check_filter(fact, where, sources))
    if sources is not None:
        faults.extend(check_named_keys(entry, by_kind.get("filter", []), path, sources))
    # Completeness: every id argument has its kind, every filter and every
    # record-set argument its line.
    named = {f.args[0] for f in by_kind.get("id", []) if f.args}
    filters = {f.args[0] for f in by_kind.get("filter", []) if f.args}
    sets = {f.args[0] for f in by_kind.get("rs", []) if f.args}
    for form in forms:
        for arg in form.args:
            if ID_SHAPE.match(arg) and arg not in named and arg not in kinds:
                faults.append("%s:%d: %s: the id argument %s has no kind (@id, or @idkind in the preamble)" %
                              (path, entry.headers[0][2], form.name, arg))
            if arg in FILTER_ARGS and arg not in filters:
                faults.append("%s:%d: %s: the filter %s has no @filter line" % (path, entry.headers[0][2], form.name, arg))
        for arg in sorted(record_set_args(form, soap)):
            if arg not in sets:
                faults.append("%s:%d: %s: the record set %s has no @rs line" % (path, entry.headers[0][2], form.name, arg))
    return sorted(set(faults), key=faults.index)


def check_named_keys(entry, filters, path, sources):
    """A name in backticks of the shape of a filter key (upper case) in the
    text of an entry with a filter must be a key of one of its builders:
    the text cannot name a key the key table does not hold."""
    keys = set(FILTER_WORDS)
    for fact in filters:
        b = sources.builders.get(fact.args[1]) if len(fact.args) > 1 else None
        if b is None:
            return []  # check_filter names the builder that is not there
        keys.update(k for k, _, _ in b.keys)
    if not filters:
        return []
    faults = []
    in_code = False
    for offset, line in enumerate(entry.body):
        if line.lstrip().startswith("```"):
            in_code = not in_code
        if in_code or line.startswith(("@", "  ")):
            continue
        for token in re.findall(r"`([A-Z][A-Z0-9_]{2,})`", line):
            if token not in keys:
                faults.append("%s:%d: `%s` is no filter key of %s" %
                              (path, entry.headers[-1][2] + 1 + offset, token,
                               ", ".join(f.args[1] for f in filters)))
    return faults


def check_record_set(fact, where, sources):
    faults = []
    if len(fact.args) < 2:
        return ["%s: @rs takes an argument and a record set" % where]
    if fact.args[1] == "-":
        # A text the server keeps or hands on as it is: no fields to hold.
        return [] if fact.text and not fact.fields else ["%s: @rs %s -: a text that says what the server does with "
                                                          "it, and no field lines" % (where, fact.args[0])]
    rs = sources.properties.get(fact.args[1].lower())
    if rs is None:
        return ["%s: @rs %s: %s is not a record set of the object catalogue" % (where, fact.args[0], fact.args[1])]
    if rs.name != fact.args[1]:
        faults.append("%s: @rs %s: the catalogue spells it %s" % (where, fact.args[0], rs.name))
    for word in fact.args[2:]:
        if not re.match(r"^rows=[AMD]+$", word):
            faults.append("%s: @rs %s: rows= takes row marks A, M, D: %s" % (where, fact.args[0], word))
    for field, _, _, _, no in fact.fields:
        got = rs.fields.get(field.lower())
        if got is None:
            faults.append("%s:%d: @rs %s: %s is not a field of %s in the object catalogue" %
                          (where.rsplit(":", 1)[0], no, fact.args[0], field, rs.name))
        elif got[0] != field:
            faults.append("%s:%d: @rs %s: the catalogue spells the field %s" %
                          (where.rsplit(":", 1)[0], no, fact.args[0], got[0]))
    return faults


def check_filter(fact, where, sources):
    if len(fact.args) < 2:
        return ["%s: @filter takes an argument and a builder of the key table" % where]
    b = sources.builders.get(fact.args[1])
    if b is None:
        return ["%s: @filter %s: %s is not a builder of the key table (%s)" %
                (where, fact.args[0], fact.args[1], ", ".join(sorted(sources.builders)))]
    faults = []
    records = b.records.split()
    for record in fact.args[2:]:
        if records and record not in records:
            faults.append("%s: @filter %s: the builder %s takes the RECORD %s, not %s" %
                          (where, fact.args[0], b.name, " or ".join(records), record))
    return faults


def refusal(right, sources):
    """The code and name a missing right answers: the code of the right's
    own name, else (a bit without a code of its own) the general refusal,
    as the server's rights check answers."""
    for name in ("QZ_UNAUTHORIZED_" + right[len("AUTHID_"):], "QZ_UNAUTHORIZED_ACCESS"):
        if name in sources.codes:
            return sources.codes[name], name
    return None


# ---- the page --------------------------------------------------------------------


def anchor(name):
    return name.lower()


def builder_anchor(b):
    return "keys-" + b.name.lower()


def md_cell(text):
    return text.replace("|", "\\|")


def key_table(b):
    out = ["| key | needed | value and effect |", "| --- | --- | --- |"]
    for key, need, text in b.keys:
        out.append("| `%s` | %s | %s |" % (key, NEEDS[need] or "—", md_cell(text)))
    return out


def filter_lines(fact, sources):
    b = sources.builders[fact.args[1]]
    records = fact.args[2:] or b.records.split()
    if records:
        record = " or ".join('`RECORD="%s"`' % r for r in records)
    else:
        record = "any `RECORD` (not read)"
    needed = [k for k, n, _ in b.keys if n == "QZ_KEY_NEEDED"]
    one_of = [k for k, n, _ in b.keys if n == "QZ_KEY_ONE_OF"]
    head = "- **Filter** `%s`: %s, read by `%s`. " % (fact.args[0], record, b.function)
    if needed:
        head += "Needed: %s. " % ", ".join("`%s`" % k for k in needed)
    if one_of:
        head += "At least one of %s. " % ", ".join("`%s`" % k for k in one_of)
    if needed or one_of:
        head += "A filter without them answers 1324. "
    head += "Without a key that chooses a list: %s. An unknown key: %s. " % (b.none, b.unknown)
    head += "A value out of its form answers 1324 (the builder's own codes are with its keys)."
    if fact.text:
        head += " " + fact.text
    out = [head, ""]
    out.extend("  " + line for line in key_table(b))
    return out


def record_set_lines(fact, sources):
    if fact.args[1] == "-":
        return ["- **Record set** `%s`: no record set of the object catalogue. %s" % (fact.args[0], fact.text)]
    rs = sources.properties[fact.args[1].lower()]
    rows = ""
    for word in fact.args[2:]:
        if word.startswith("rows="):
            rows = word[5:]
    head = '- **Record set** `%s`: `<QZRECORDSET NAME="%s" RECORD="%s">`, rows `<%s>`.' % (
        fact.args[0], rs.name, rs.record, rs.record)
    if rows:
        head += " The rows it takes: %s; a row without a mark is left out." % ", ".join(
            'DIRTY="%s" (%s)' % (c, ROW_MARKS[c]) for c in rows)
    if fact.text:
        head += " " + fact.text
    out = [head]
    if fact.fields:
        out.extend(["", '  | field | needed | DIRTY="T" | what |', "  | --- | --- | --- | --- |"])
        for field, needed, dirty, text, _ in fact.fields:
            if needed == "*":
                need = "yes"
            elif needed:
                need = "on " + ", ".join(needed) + " rows"
            else:
                need = "—"
            out.append("  | `%s` | %s | %s | %s |" % (field, need, "yes" if dirty else "—", md_cell(text)))
    return out


MANAGER = "as a manager of "
# The words of the filter form itself, which an entry may name beside its keys.
FILTER_WORDS = ("FILTER", "KEY", "RECORD", "NAME", "OPERATOR", "VALUE")
READ = "read on "


def right_line(fact, sources):
    right = fact.args[0]
    bit = sources.rights[right]
    if fact.text.startswith(MANAGER):
        # A manager right (of the folder's or department's manager list):
        # its refusal is the general one.
        return ("- **Right**: the manager right `%s` (0x%08X) %s; without it %d (`QZ_UNAUTHORIZED_ACCESS`)." %
                (right, bit, fact.text, sources.codes["QZ_UNAUTHORIZED_ACCESS"]))
    if fact.text.startswith(READ):
        # A right the operation reads into its answer instead of refusing.
        return "- **Right**: `%s` (0x%08X) %s; its lack is not refused." % (right, bit, fact.text)
    if right == "AUTHID_FULL_ACCESS":
        return ("- **Right**: every right (`%s`, 0x%08X) %s; without them the code of the lowest right missing "
                "(2500 to 2518), 2519 when none is held." % (right, bit, fact.text))
    code, name = refusal(right, sources)
    return "- **Right**: `%s` (0x%08X) %s; without it %d (`%s`)." % (right, bit, fact.text, code, name)


def facts_lines(entry, forms, kinds, sources):
    """The fact list of an entry, in the fixed order."""
    out = []
    ids = []
    seen = set()
    for fact in entry.facts:
        if fact.kind == "id":
            ids.append((fact.args[0], fact.args[1], fact.text))
            seen.add(fact.args[0])
    for form in forms:
        for arg in form.args:
            if ID_SHAPE.match(arg) and arg not in seen and arg in kinds:
                d = kinds[arg]
                ids.append((arg, d.args[1], d.text))
                seen.add(arg)
    if ids:
        out.append("- **Ids**: " + "; ".join("`%s` %s%s" % (a, k, (" (" + t + ")") if t else "") for a, k, t in ids) +
                   ".")
    for fact in entry.facts:
        if fact.kind == "letters":
            values = sources.enums[fact.args[1]]
            out.append("- **Letters**: `%s` takes %s." % (
                fact.args[0], ", ".join("'%s' (`%s`)" % (c, values[c]) for c in fact.text.split())))
    for fact in entry.facts:
        if fact.kind == "checkout":
            out.append("- **Check-out first**: [`%s`](#%s) %s." % (fact.args[0], anchor(fact.args[0]),
                                                                    fact.text.rstrip(".")))
    for fact in entry.facts:
        if fact.kind == "right":
            out.append(right_line(fact, sources))
    for fact in entry.facts:
        if fact.kind == "rs":
            out.extend(record_set_lines(fact, sources))
    for fact in entry.facts:
        if fact.kind == "filter":
            out.extend(filter_lines(fact, sources))
    if any(PAGED_ARG in f.args for f in forms):
        out.append("- **Paged**: one page of the list; the handle, the page index, the total and the last page are "
                   "in [Paged lists](#%s)." % PAGED_ANCHOR)
    return out


def render(forms, preamble, defaults, sections, table_rel, desc_rel, sources):
    by_key = {f.key(): f for f in forms}
    kinds = {d.args[0]: d for d in defaults if len(d.args) == 2}
    out = ["<!-- Made by scripts/client_reference.py from %s and %s: edit those, then run" % (table_rel, desc_rel),
           "     `cmake --build <tree> --target client_reference_update`. -->"]
    out.extend(preamble)
    index = sorted({f.name for f in forms}, key=lambda n: (n.lower(), n))
    while out and out[-1] == "":
        out.pop()
    if kinds:
        out.append("")
        out.append("Id arguments, by name, wherever an entry does not say otherwise:")
        out.append("")
        out.append("| argument | kind | what |")
        out.append("| --- | --- | --- |")
        for d in defaults:
            if len(d.args) == 2:
                out.append("| `%s` | %s | %s |" % (d.args[0], d.args[1], md_cell(d.text)))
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
            entry_forms = []
            for name, args, _ in entry.headers:
                form = by_key.get((name, args))
                if form:
                    entry_forms.append(form)
                out.append(form.signature() if form else "long %s(%s);" % (name, ", ".join(args)))
            out.append("```")
            body = list(entry.body)
            while body and body[0] == "":
                body.pop(0)
            while body and body[-1] == "":
                body.pop()
            out.append("")
            out.extend(body)
            facts = facts_lines(entry, entry_forms, kinds, sources)
            if facts:
                out.append("")
                out.extend(facts)
    return "\n".join(out).rstrip("\n") + "\n"


def catalogue_block(sources):
    """The list of filter keys of the query catalogue page."""
    out = [CATALOGUE_BEGIN, ""]
    for b in sources.builder_list:
        out.append('<a id="%s"></a>' % builder_anchor(b))
        records = b.records.split()
        out.append("**%s** (`%s`; %s). Without a key that chooses a list: %s. An unknown key: %s." % (
            b.name, b.function, "RECORD " + " or ".join('"%s"' % r for r in records) if records else "RECORD not read",
            b.none, b.unknown))
        out.append("")
        out.extend(key_table(b))
        out.append("")
    out.append(CATALOGUE_END)
    return out


def catalogue_page(text, sources):
    """The catalogue page with its list of filter keys made anew; None when
    the page has no place for it."""
    lines = text.split("\n")
    try:
        begin = lines.index(CATALOGUE_BEGIN)
        end = lines.index(CATALOGUE_END, begin)
    except ValueError:
        return None
    return "\n".join(lines[:begin] + catalogue_block(sources) + lines[end + 1:])


def main(argv):
    args = argv[1:]
    cxx = os.environ.get("CXX", "c++")
    checking = False
    options = {}
    names = ("--properties", "--keys", "--rights", "--codes", "--enums", "--catalogue", "--catalogue-out")
    while args and args[0].startswith("--"):
        if args[0] == "--cxx" and len(args) > 1:
            cxx = args[1]
            args = args[2:]
        elif args[0] == "--check":
            checking = True
            args = args[1:]
        elif args[0] in names and len(args) > 1:
            options[args[0]] = args[1]
            args = args[2:]
        else:
            break
    if len(args) != 3:
        sys.stderr.write(__doc__)
        return 2
    table, desc, page = args
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(table))))
    where = {
        "--properties": "db/properties.dat",
        "--keys": "src/server/query/list_keys.def",
        "--rights": "src/server/query/folder_auth.h",
        "--codes": "src/common/runtime/qzerrors.def",
        "--enums": "src/client/session_enums.h",
        "--catalogue": "docs/query-catalogue.md",
    }
    paths = {k: options.get(k, os.path.join(root, v)) for k, v in where.items()}
    try:
        forms, soap = table_forms(cxx, table)
        preamble, defaults, sections = read_descriptions(desc)
        sources = Sources(read_properties(paths["--properties"]), read_keys(cxx, paths["--keys"]),
                          read_rights(paths["--rights"]), read_codes(paths["--codes"]), read_enums(paths["--enums"]))
        with open(paths["--catalogue"], encoding="utf-8") as f:
            catalogue = f.read()
    except (RuntimeError, ValueError, OSError) as e:
        sys.stderr.write("client_reference: %s\n" % e)
        return 1
    faults = check(forms, soap, sections, defaults, desc, sources)
    made_catalogue = catalogue_page(catalogue, sources)
    if made_catalogue is None:
        faults.append("%s has no list of filter keys (the lines %s and %s)" %
                      (paths["--catalogue"], CATALOGUE_BEGIN, CATALOGUE_END))
    text = None
    if not faults:
        text = render(forms, preamble, defaults, sections, os.path.relpath(os.path.abspath(table), root),
                      os.path.relpath(os.path.abspath(desc), root), sources)
    if checking:
        try:
            with open(page, encoding="utf-8") as f:
                current = f.read()
        except OSError as e:
            faults.append("%s: %s" % (page, e))
            current = None
        if not faults and current != text:
            faults.append("%s is not the page made from %s and %s: run `cmake --build <tree> --target "
                          "client_reference_update`" % (page, table, desc))
        if not faults and made_catalogue != catalogue:
            faults.append("%s does not list the filter keys of %s: run `cmake --build <tree> --target "
                          "client_reference_update`" % (paths["--catalogue"], paths["--keys"]))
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
        print("client_reference: %d fault(s); nothing written" % len(faults))
        return 1
    os.makedirs(os.path.dirname(os.path.abspath(page)), exist_ok=True)
    with open(page, "w", encoding="utf-8") as f:
        f.write(text)
    if "--catalogue-out" in options:
        out = options["--catalogue-out"]
        os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
        with open(out, "w", encoding="utf-8") as f:
            f.write(made_catalogue)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
