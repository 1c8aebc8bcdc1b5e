#!/usr/bin/env python3
"""Checks that the code's layers run downward.

    check_layers.py [SOURCE_ROOT]

The layer order is the list QZ_MODULE_DIRS of SOURCE_ROOT/CMakeLists.txt,
lowest first. A module is one directory of that list (with its subfolders,
except those that are modules of their own, such as src/client/autoupdate);
its CMakeLists.txt names its library with qz_module(<lib> DEPS ...) and its
programs with qz_program(<name> <main> DEPS ...). Two rules:

  - the DEPS and TEST_DEPS of qz_module and the DEPS of qz_program name only
    libraries of the same module or of modules listed before it;
  - every `#include "x/y.h"` in a file under src/ names a header of the
    file's own module or of a module listed before it (paths are taken below
    src/; a path outside every module, such as a generated header or a
    system header, is not checked);
  - a library listed in QZ_PROGRAM_FRAMES (the start-up and main loop of one
    program) is named only in the DEPS of programs, never of a library, so
    that no other program links it by the way.

Every violation is printed with its file and line; the exit status is 1 when
there is any, 2 when the layer list cannot be read, 0 otherwise.
"""

import os
import re
import sys

KEYWORDS = {"DEPS", "TEST_DEPS", "SUBDIRS"}
SOURCE_EXTENSIONS = (".h", ".hh", ".hpp", ".cc", ".cpp", ".cxx", ".c", ".inc", ".def", ".ipp")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def strip_cmake_comments(text):
    """The text without `# ...` line comments (outside quoted arguments)."""
    out = []
    for line in text.splitlines():
        in_quote = False
        cut = len(line)
        for i, ch in enumerate(line):
            if ch == '"' and (i == 0 or line[i - 1] != "\\"):
                in_quote = not in_quote
            elif ch == "#" and not in_quote:
                cut = i
                break
        out.append(line[:cut])
    return "\n".join(out)


def cmake_calls(text, command):
    """(line number, argument tokens) of every call of `command` in the text."""
    text = strip_cmake_comments(text)
    calls = []
    for m in re.finditer(r"(?<![\w$])" + re.escape(command) + r"\s*\(", text, re.IGNORECASE):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            if text[i] == "(":
                depth += 1
            elif text[i] == ")":
                depth -= 1
            i += 1
        args = text[m.end():i - 1]
        line = text.count("\n", 0, m.start()) + 1
        calls.append((line, args.split()))
    return calls


def keyword_lists(tokens):
    """The first positional tokens and {keyword: tokens} of a call's arguments."""
    positional, lists, current = [], {}, None
    for tok in tokens:
        if tok in KEYWORDS:
            current = lists.setdefault(tok, [])
        elif current is None:
            positional.append(tok)
        else:
            current.append(tok)
    return positional, lists


def top_level_list(root, name):
    """The items of set(<name> ...) in the top-level CMakeLists.txt, or None."""
    path = os.path.join(root, "CMakeLists.txt")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for _, tokens in cmake_calls(text, "set"):
        if tokens and tokens[0] == name:
            return tokens[1:]
    return None


def owner(path, dirs):
    """Index of the module whose directory holds `path` (the longest match)."""
    best, best_len = None, -1
    for i, d in enumerate(dirs):
        if (path == d or path.startswith(d + "/")) and len(d) > best_len:
            best, best_len = i, len(d)
    return best


def check(root):
    dirs = [d.strip("/") for d in top_level_list(root, "QZ_MODULE_DIRS") or []]
    frames = set(top_level_list(root, "QZ_PROGRAM_FRAMES") or [])
    if not dirs:
        print(f"check_layers: no set(QZ_MODULE_DIRS ...) in {root}/CMakeLists.txt", file=sys.stderr)
        return None
    violations = []

    # Libraries and their layers.
    layer_of_lib = {}
    calls = []  # (layer, file, line, kind, name, {keyword: deps})
    for i, d in enumerate(dirs):
        cm = os.path.join(root, d, "CMakeLists.txt")
        if not os.path.isfile(cm):
            continue
        with open(cm, encoding="utf-8") as f:
            text = f.read()
        rel = os.path.join(d, "CMakeLists.txt")
        for line, tokens in cmake_calls(text, "qz_module"):
            positional, lists = keyword_lists(tokens)
            if not positional:
                continue
            name = positional[0]
            if name in layer_of_lib and layer_of_lib[name] != i:
                violations.append(f"{rel}:{line}: library {name} is also made in {dirs[layer_of_lib[name]]}")
            layer_of_lib[name] = i
            calls.append((i, rel, line, "library", name, lists))
        for line, tokens in cmake_calls(text, "qz_program"):
            positional, lists = keyword_lists(tokens)
            if positional:
                calls.append((i, rel, line, "program", positional[0], lists))

    for layer, rel, line, kind, name, lists in calls:
        for key in ("DEPS", "TEST_DEPS"):
            for dep in lists.get(key, []):
                dep_layer = layer_of_lib.get(dep)
                if dep_layer is not None and dep_layer > layer:
                    violations.append(
                        f"{rel}:{line}: {kind} {name} ({dirs[layer]}) names {dep} in {key}, "
                        f"a library of the higher module {dirs[dep_layer]}")
                elif kind == "library" and key == "DEPS" and dep in frames:
                    violations.append(
                        f"{rel}:{line}: library {name} names {dep} in DEPS, the frame of a program "
                        f"(QZ_PROGRAM_FRAMES): only programs link it")

    # Includes of every source file under src/.
    checked = 0
    src_root = os.path.join(root, "src")
    for base, subdirs, files in os.walk(src_root):
        subdirs.sort()
        for fname in sorted(files):
            if not fname.endswith(SOURCE_EXTENSIONS):
                continue
            full = os.path.join(base, fname)
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            layer = owner(rel, dirs)
            if layer is None:
                continue
            checked += 1
            with open(full, encoding="utf-8", errors="replace") as f:
                for n, text in enumerate(f, 1):
                    m = INCLUDE_RE.match(text)
                    if not m:
                        continue
                    inc = m.group(1)
                    if inc.startswith(("./", "../")):
                        target = os.path.relpath(os.path.normpath(os.path.join(base, inc)), root)
                    else:
                        target = "src/" + os.path.normpath(inc)
                    target = target.replace(os.sep, "/")
                    target_layer = owner(target, dirs)
                    if target_layer is not None and target_layer > layer:
                        violations.append(
                            f"{rel}:{n}: includes \"{m.group(1)}\" of the higher module "
                            f"{dirs[target_layer]} (this file is in {dirs[layer]})")

    return violations, len(dirs), len(layer_of_lib), checked


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    result = check(root)
    if result is None:
        return 2
    violations, ndirs, nlibs, nfiles = result
    for v in violations:
        print(v)
    if violations:
        print(f"check_layers: {len(violations)} violation(s) of the layer order in {root}/CMakeLists.txt")
        return 1
    print(f"check_layers: {ndirs} layers, {nlibs} libraries, {nfiles} source files: every dependency runs downward")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
