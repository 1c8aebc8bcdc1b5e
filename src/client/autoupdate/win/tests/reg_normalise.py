#!/usr/bin/env python3
"""Turns the output of `reg query <key> /s` into sorted lines
"<key>|<value name>|<type>|<data>" (a key without values: "<key>|||"), with
the library's path written as %MODULE%, so that it compares with a golden
file whatever the prefix's paths.

    reg_normalise.py <module path> < reg-output
"""
import sys


def main():
    module = sys.argv[1] if len(sys.argv) > 1 else ""
    lines = []
    key = None
    key_has_values = False
    for raw in sys.stdin.read().replace("\r", "").split("\n"):
        if not raw.strip():
            continue
        if raw.startswith("HKEY_"):
            if key is not None and not key_has_values:
                lines.append(f"{key}|||")
            key = raw.strip().replace("HKEY_CLASSES_ROOT", "HKCR")
            key_has_values = False
            continue
        parts = raw.strip().split(None, 2)
        if len(parts) < 2:
            continue
        name, typ = parts[0], parts[1]
        data = parts[2] if len(parts) > 2 else ""
        if module:
            data = data.replace(module, "%MODULE%")
        if name == "(Default)":
            name = "@"
        lines.append(f"{key}|{name}|{typ}|{data}")
        key_has_values = True
    if key is not None and not key_has_values:
        lines.append(f"{key}|||")
    for line in sorted(set(lines), key=str.lower):
        print(line)


if __name__ == "__main__":
    main()
