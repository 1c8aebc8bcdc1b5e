#!/usr/bin/env python3
"""docs/error-codes.md: every result code of the system, held to the one
code table (src/common/runtime/qzerrors.def) and to the codes the sources
answer.

    error_codes_doc.py --check ROOT   0 when ROOT/docs/error-codes.md is
                                      right, else 1 with each fault
    error_codes_doc.py --update ROOT  rewrites the page's table from the
                                      code table, keeping the text of every
                                      row it had

The page's table has one row per row of the code table, in its order:
`| number | `NAME` | what it means | what the caller does |`. The check
fails when
  - a row of the code table has no row on the page (the message names the
    code and where the sources return it), or the page has a row the code
    table does not hold, or a row without its meaning;
  - a code the sources answer is in no code table: a number returned,
    assigned to a result, compared with one, or given as the fixed code of
    an operation in src/ (comments and strings left out), a named constant
    of such a number, a database error number the adapter passes on (the
    numbers of src/server/dbadapter/pgdb.h that its mapping leaves, plus
    20000) and a stored routine's own error (ERRCODE 'U0nnn' in db/:
    40000 + nnn). The message names the number and each place.
Numbers below 1000 are the operating system's error numbers and -1; the
page tells them apart from the table. ALLOWED lists the few places where a
number in such a place is not a result code.

--update adds a new code's row with the words of its name as its meaning;
replace them with what it means and what the caller does.
"""
import os
import re
import sys

TABLE = os.path.join("src", "common", "runtime", "qzerrors.def")
PAGE = os.path.join("docs", "error-codes.md")
PGDB = os.path.join("src", "server", "dbadapter", "pgdb.h")
ORAERROR = os.path.join("src", "server", "dbadapter", "oraerror.cc")

ROW = re.compile(r"^QZ_ERR\((\w+),\s*(\d+)\)\s*$")
PAGE_ROW = re.compile(r"^\|\s*(\d+)\s*\|\s*`(\w+)`\s*\|(.*)\|(.*)\|\s*$")

# Places where a number in a code's place is no result code: (path, number)
# and why.
ALLOWED = {
    # `code` is the bridge's command code here (the invoke command).
    ("src/server/connectors/qzejb.cc", 75003): "a command code",
}

# Source trees that answer no code of the table: the auto-update control
# and its file dispatcher (COM results and Windows error numbers).
EXCLUDED = ("src/client/autoupdate/",)

# Variables that hold a result code.
CODE_VARS = (r"(?:rc|ret|result|code|err|error|lRet|ulRet|nRet|lResult|ulErr|uRet|lRc|ulRc|res|status|"
             r"lError|ulError|ulRetCode|nResult|ack)")
NUM = r"(\d+)"
CONTEXTS = [
    re.compile(r"\breturn\s+" + NUM + r"\s*;"),
    re.compile(r"\breturn\s+[^;?]*\?\s*" + NUM + r"\s*:\s*" + NUM + r"\s*;"),
    re.compile(r"(?<![.>\w])" + CODE_VARS + r"\s*=\s*" + NUM + r"\s*[;,)]"),
    re.compile(r"(?<![.>\w])" + CODE_VARS + r"\s*[!=]=\s*" + NUM + r"\b"),
    re.compile(r"(?<![\w.])" + NUM + r"\s*[!=]=\s*" + CODE_VARS + r"\b"),
]
# The same places holding a name, and named constants of numbers.
NAME_CONTEXTS = [
    re.compile(r"\breturn\s+(k[A-Z]\w*)\s*;"),
    re.compile(r"\breturn\s+[^;?]*\?\s*(k[A-Z]\w*)\s*:\s*(k[A-Z]\w*)\s*;"),
    re.compile(r"(?<![.>\w])" + CODE_VARS + r"\s*=\s*(k[A-Z]\w*)\s*[;,)]"),
    re.compile(r"(?<![.>\w])" + CODE_VARS + r"\s*[!=]=\s*(k[A-Z]\w*)\b"),
]
CONSTANT = re.compile(r"\b(k[A-Z]\w*)\s*=\s*" + NUM + r"\s*[;,]")
# Operations' fixed codes in the operation table: the last argument.
FIXED_MACROS = ("QZ_SOAP_FIXED", "QZ_FACADE_SILENT")
SOURCE = re.compile(r"\.(cc|h|def|inc)$")

# Short words of the names, spelt out (the meaning of a new row).
WORDS = {
    "DB": "database", "RS": "record set", "RECCNT": "record count", "ID": "id", "IDS": "ids", "IP": "IP",
    "URI": "URI", "URL": "URL", "XML": "XML", "SQL": "SQL", "SOAP": "SOAP", "LDAP": "LDAP", "PKI": "PKI",
    "SSO": "single sign-on", "EDMS": "EDMS", "DM": "document management", "EJB": "EJB", "EAI": "EAI",
    "WS": "web service", "MSGID": "message id", "NOTY": "notification", "PROC": "process",
    "PROCDEF": "process definition", "WITEM": "work item", "ACT": "activity", "FLDR": "folder",
    "AUTH": "authority", "MEM": "memory", "NET": "network", "TCP": "TCP", "UDP": "UDP", "CHECKOUT": "check-out",
    "LOGINID": "login id", "PUBLICKEY": "public key", "JOBTITLE": "job title", "DEPT": "department",
    "INFO": "information", "MIME": "MIME", "HTTP": "HTTP", "SSL": "SSL", "TLS": "TLS", "UTF8": "UTF-8",
}


def words(name):
    w = name.split("_")
    if w and w[0] in ("QZ", "E", "WT"):
        w = w[1:]
    if w and w[0] == "ERROR" and len(w) > 1:
        w = w[1:]
    text = " ".join(WORDS.get(x, x.lower()) for x in w if x)
    return text[:1].upper() + text[1:]


def strip(text):
    """The text without comments and without the contents of string and
    character literals, line breaks kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
            continue
        c = text[i]
        if c in "\"'":
            raw = c == '"' and re.match(r'R"([^(\s]*)\(', text[i - 1:i + 20]) if i > 0 else None
            if raw and not re.match(r"\w", text[i - 2:i - 1] or " "):
                end = ")" + raw.group(1) + '"'
                j = text.find(end, i)
                j = n if j < 0 else j + len(end)
            elif c == "'" and i > 0 and re.match(r"[0-9A-Fa-f]", text[i - 1]) and re.match(r"[0-9A-Fa-f]",
                                                                                         text[i + 1:i + 2]):
                out.append(c)  # a digit separator
                i += 1
                continue
            else:
                j = i + 1
                while j < n and text[j] != c and text[j] != "\n":
                    j += 2 if text[j] == "\\" else 1
                j += 1
            out.append(c + c + "\n" * text.count("\n", i, j))
            i = j
            continue
        out.append(c)
        i += 1
    return "".join(out)


def line_of(text, at):
    return text.count("\n", 0, at) + 1


def read(root, rel):
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
        return f.read()


def table_rows(root):
    out = []
    for i, line in enumerate(read(root, TABLE).splitlines(), 1):
        m = ROW.match(line.strip())
        if m:
            out.append((int(m.group(2)), m.group(1), i))
    return out


def page_rows(text):
    out = []
    for i, line in enumerate(text.splitlines(), 1):
        m = PAGE_ROW.match(line)
        if m:
            out.append((int(m.group(1)), m.group(2), m.group(3).strip(), m.group(4).strip(), i))
    return out


def source_files(root):
    for d, dirs, files in os.walk(os.path.join(root, "src")):
        dirs.sort()
        for f in sorted(files):
            p = os.path.join(d, f)
            rel = os.path.relpath(p, root).replace(os.sep, "/")
            if SOURCE.search(f) and "_test" not in f and not rel.startswith(EXCLUDED):
                yield rel, p


def macro_args(text, name):
    """The argument lists of every call of the macro in the text, with
    where each starts."""
    for m in re.finditer(r"\b" + name + r"\s*\(", text):
        depth, i, args, start = 1, m.end(), [], m.end()
        while i < len(text) and depth > 0:
            c = text[i]
            if c in "([{":
                depth += 1
            elif c in ")]}":
                depth -= 1
            elif c == "," and depth == 1:
                args.append(text[start:i].strip())
                start = i + 1
            i += 1
        args.append(text[start:i - 1].strip())
        yield args, m.start()


def answered(root):
    """Every number the sources answer as a code: {number: [place, ...]}."""
    found = {}

    def add(number, place, how=""):
        found.setdefault(number, []).append((place[0], place[1], how))

    for rel, path in source_files(root):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = strip(f.read())
        constants = {}
        for m in CONSTANT.finditer(text):
            constants.setdefault(m.group(1), (int(m.group(2)), line_of(text, m.start())))
        for pat in CONTEXTS:
            for m in pat.finditer(text):
                for g in m.groups():
                    if g is not None and g.isdigit():
                        add(int(g), (rel, line_of(text, m.start())))
        for pat in NAME_CONTEXTS:
            for m in pat.finditer(text):
                for g in m.groups():
                    if g in constants:
                        add(constants[g][0], (rel, constants[g][1]), "named " + g)
        if rel.endswith(".def"):
            for macro in FIXED_MACROS:
                for args, at in macro_args(text, macro):
                    if args and args[-1].isdigit():
                        add(int(args[-1]), (rel, line_of(text, at)), "the fixed code of " + args[0])
    # The database's error numbers the adapter has no code of its own for
    # come back as the number plus 20000; a routine's own "U0nnn" is the
    # number 20000 + nnn, so 40000 + nnn.
    if os.path.exists(os.path.join(root, PGDB)) and os.path.exists(os.path.join(root, ORAERROR)):
        pgdb = strip(read(root, PGDB))
        mapping = strip(read(root, ORAERROR))
        body = mapping[mapping.find("GetErrorCode("):]
        mapped = {int(x) for x in re.findall(r"\bcase\s+(\d+)\s*:", body[:body.find("default")])}
        eof = re.search(r"kBuiltInEof\[\]\s*=\s*\{([^}]*)\}", mapping)
        mapped |= {int(x) for x in re.findall(r"\d+", eof.group(1))} if eof else set()
        for m in re.finditer(r"\b(kErr\w+)\s*=\s*(\d+)\s*;", pgdb):
            if m.group(1) == "kErrRaised":
                continue
            if int(m.group(2)) not in mapped:
                add(int(m.group(2)) + 20000, (PGDB.replace(os.sep, "/"), line_of(pgdb, m.start())),
                    "the database error %s %s + 20000" % (m.group(1), m.group(2)))
    for d, dirs, files in os.walk(os.path.join(root, "db")):
        dirs.sort()
        for f in sorted(files):
            if not f.endswith(".sql"):
                continue
            p = os.path.join(d, f)
            with open(p, encoding="utf-8", errors="replace") as fh:
                text = fh.read()
            for m in re.finditer(r"ERRCODE\s*=\s*'U0(\d{3})'", text):
                add(40000 + int(m.group(1)), (os.path.relpath(p, root).replace(os.sep, "/"), line_of(text, m.start())),
                    "a stored routine's error U0%s + 40000" % m.group(1))
    return {n: places for n, places in found.items()
            if n >= 1000 and any((rel, n) not in ALLOWED for rel, _, _ in places)}


def uses(root, names):
    """Where each name stands in the sources (not the code table): {name:
    [place, ...]}."""
    out = {n: [] for n in names}
    pat = re.compile(r"\b(" + "|".join(re.escape(n) for n in names) + r")\b") if names else None
    if pat is None:
        return out
    for rel, path in source_files(root):
        if rel == TABLE.replace(os.sep, "/"):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = strip(f.read())
        for m in pat.finditer(text):
            if len(out[m.group(1)]) < 3:
                out[m.group(1)].append((rel, line_of(text, m.start())))
    return out


def shown(places, most=4):
    s = ", ".join("%s:%d" % p[:2] + (" (%s)" % p[2] if len(p) > 2 and p[2] else "") for p in places[:most])
    return s + (" and %d more" % (len(places) - most) if len(places) > most else "")


def faults(root):
    out = []
    table = table_rows(root)
    try:
        page_text = read(root, PAGE)
    except OSError as e:
        return ["%s: %s" % (PAGE, e)]
    page = page_rows(page_text)
    in_table = {n: (name, line) for n, name, line in table}
    on_page = {n: (name, meaning, line) for n, name, meaning, _, line in page}
    missing = [(n, name, line) for n, name, line in table if n not in on_page]
    where = uses(root, [name for _, name, _ in missing])
    for n, name, line in missing:
        places = where.get(name) or []
        out.append("%s: code %d %s (%s:%d) has no row%s" %
                   (PAGE, n, name, TABLE, line, "; the sources use it at " + shown(places) if places else ""))
    for n, (name, meaning, line) in sorted(on_page.items()):
        if n not in in_table:
            out.append("%s:%d: code %d %s is no row of %s" % (PAGE, line, n, name, TABLE))
        elif in_table[n][0] != name:
            out.append("%s:%d: code %d is named %s, the code table names it %s" %
                       (PAGE, line, n, name, in_table[n][0]))
        if not meaning:
            out.append("%s:%d: code %d %s says nothing of what it means" % (PAGE, line, n, name))
    numbers = [n for n, *_ in page]
    if numbers != sorted(numbers) or len(set(numbers)) != len(numbers):
        out.append("%s: the rows are not in the order of their codes, each once" % PAGE)
    for n, places in sorted(answered(root).items()):
        if n not in in_table:
            out.append("code %d is in no code table: answered at %s; make it a row of %s with a name (and a "
                       "row of %s)" % (n, shown(places), TABLE, PAGE))
    return out


def update(root):
    table = table_rows(root)
    text = read(root, PAGE)
    lines = text.splitlines()
    kept = {n: (meaning, action) for n, _, meaning, action, _ in page_rows(text)}
    rows = [i for i, line in enumerate(lines) if PAGE_ROW.match(line)]
    head = lines[:rows[0]] if rows else lines + ["", "| code | name | what it means | what the caller does |",
                                                 "| --- | --- | --- | --- |"]
    tail = lines[rows[-1] + 1:] if rows else []
    body = []
    for n, name, _ in table:
        meaning, action = kept.get(n, (words(name), ""))
        body.append("| %d | `%s` | %s | %s |" % (n, name, meaning, action))
    with open(os.path.join(root, PAGE), "w", encoding="utf-8") as f:
        f.write("\n".join(head + body + tail) + "\n")


def main(argv):
    if len(argv) == 3 and argv[1] == "--check":
        found = faults(argv[2])
        for f in found:
            print("error_codes_doc: " + f, file=sys.stderr)
        return 1 if found else 0
    if len(argv) == 3 and argv[1] == "--update":
        update(argv[2])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
