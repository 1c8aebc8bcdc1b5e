#!/usr/bin/env python3
"""docs/error-codes.md from the one code table, src/common/runtime/qzerrors.def.

    error_codes_doc.py DEF OUT        write the page made from DEF to OUT
    error_codes_doc.py --check DEF DOC
                                      0 when DOC is the page made from DEF,
                                      else 1 and how to bring it up to date

Each row of the table, QZ_ERR(NAME, NUMBER), becomes a row of the page:
the number, the name and what it says, read from the name's words (the
prefixes QZ_ and ERROR_ left out, a few short words spelt out).
"""
import re
import sys

ROW = re.compile(r"^QZ_ERR\((\w+),\s*(\d+)\)\s*$")

# Short words of the names, spelt out.
WORDS = {
    "DB": "database",
    "RS": "record set",
    "RECCNT": "record count",
    "ID": "id",
    "IDS": "ids",
    "IP": "IP",
    "URI": "URI",
    "URL": "URL",
    "XML": "XML",
    "SQL": "SQL",
    "SOAP": "SOAP",
    "LDAP": "LDAP",
    "PKI": "PKI",
    "SSO": "single sign-on",
    "EDMS": "EDMS",
    "DM": "document management",
    "EJB": "EJB",
    "EAI": "EAI",
    "WS": "web service",
    "MSGID": "message id (no such object)",
    "NOTY": "notification",
    "PROC": "process",
    "PROCDEF": "process definition",
    "WITEM": "work item",
    "ACT": "activity",
    "FLDR": "folder",
    "AUTH": "authority",
    "MEM": "memory",
    "NET": "network",
    "TCP": "TCP",
    "UDP": "UDP",
    "CHECKOUT": "check-out",
    "LOGINID": "login id",
    "PUBLICKEY": "public key",
    "JOBTITLE": "job title",
    "DEPT": "department",
    "INFO": "information",
    "MIME": "MIME",
    "HTTP": "HTTP",
    "SSL": "SSL",
    "TLS": "TLS",
    "UTF8": "UTF-8",
}


def meaning(name):
    words = name.split("_")
    if words and words[0] == "QZ":
        words = words[1:]
    if words and words[0] == "ERROR" and len(words) > 1:
        words = words[1:]
    text = " ".join(WORDS.get(w, w.lower()) for w in words if w)
    return text[:1].upper() + text[1:] if text else ""


def rows(def_path):
    out = []
    with open(def_path, encoding="utf-8") as f:
        for line in f:
            m = ROW.match(line.strip())
            if m:
                out.append((int(m.group(2)), m.group(1)))
    return out


def page(def_path):
    lines = [
        "# Result codes",
        "",
        "Every function, command and client call of the system answers one of these",
        "codes; 0 is success. The logs print a failure as `<number> = <name>`. This",
        "page is made by the build from the one code table,",
        "src/common/runtime/qzerrors.def (scripts/error_codes_doc.py; the CTest",
        "entry `error_codes_doc` fails when it differs from the table: run",
        "`cmake --build <tree> --target error_codes_doc_update` after changing the",
        "table). The meaning is what the name says; the codes a newcomer meets",
        "most are explained in [getting-started.md](getting-started.md).",
        "",
        "| code | name | meaning |",
        "| --- | --- | --- |",
    ]
    for number, name in rows(def_path):
        lines.append("| %d | `%s` | %s |" % (number, name, meaning(name)))
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) == 4 and argv[1] == "--check":
        want = page(argv[2])
        try:
            with open(argv[3], encoding="utf-8") as f:
                have = f.read()
        except OSError as e:
            print("error_codes_doc: %s" % e, file=sys.stderr)
            return 1
        if have != want:
            print("error_codes_doc: %s is not the page made from %s; run the build target "
                  "error_codes_doc_update" % (argv[3], argv[2]), file=sys.stderr)
            return 1
        return 0
    if len(argv) == 3:
        with open(argv[2], "w", encoding="utf-8") as f:
            f.write(page(argv[1]))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
