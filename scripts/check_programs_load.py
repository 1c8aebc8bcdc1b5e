#!/usr/bin/env python3
"""Checks that every program and shared library of a build tree can load.

A program the dynamic loader refuses dies before main with a line such as
"cannot apply additional memory protection after relocation", and every
test that starts it then fails for a reason of its own. This check names
such programs at once.

Two checks, each over every ELF program and shared library of the tree
(CMake's own scratch directories left out):

- the layout: the loader write-protects the page-rounded range of the
  GNU_RELRO segment after relocation, from the page holding its start to
  the page holding its end; every page of that range must be mapped by a
  LOAD segment, or the mprotect fails and the program cannot start;
- the loader itself, on every program: it is started with a small library
  preloaded whose constructor ends the process with 0. Constructors run
  after every object has been relocated and protected and before any of
  the program's own code, so exit 0 means the program loads, and nothing
  of it runs.

Usage: check_programs_load.py TREE [TREE...]
Exits 0 when every file loads, 1 otherwise, with a line per failure.
"""

import concurrent.futures
import os
import shutil
import struct
import subprocess
import sys
import tempfile

PAGE = 4096
PT_LOAD, PT_INTERP, PT_GNU_RELRO = 1, 3, 0x6474E552
ET_EXEC, ET_DYN = 2, 3

PROBE_SOURCE = """
#include <unistd.h>
__attribute__((constructor)) static void qz_load_probe(void) { _exit(0); }
"""


def read_elf(path):
    """Returns (type, [(p_type, vaddr, memsz)]) of a 64-bit little-endian
    ELF file, or None for any other file."""
    try:
        with open(path, "rb") as f:
            head = f.read(64)
            if len(head) < 64 or head[:4] != b"\x7fELF" or head[4] != 2 or head[5] != 1:
                return None
            e_type = struct.unpack_from("<H", head, 16)[0]
            e_phoff = struct.unpack_from("<Q", head, 32)[0]
            e_phentsize, e_phnum = struct.unpack_from("<HH", head, 54)
            if e_type not in (ET_EXEC, ET_DYN) or e_phentsize < 56:
                return None
            f.seek(e_phoff)
            table = f.read(e_phentsize * e_phnum)
    except OSError:
        return None
    segments = []
    for i in range(e_phnum):
        off = i * e_phentsize
        if off + 56 > len(table):
            return None
        p_type = struct.unpack_from("<I", table, off)[0]
        p_vaddr = struct.unpack_from("<Q", table, off + 16)[0]
        p_memsz = struct.unpack_from("<Q", table, off + 40)[0]
        segments.append((p_type, p_vaddr, p_memsz))
    return e_type, segments


def relro_fault(segments):
    """The loader's RELRO protection range and whether LOAD segments map
    all of it: None when sound, else a description of the fault."""
    loads = [(v // PAGE * PAGE, (v + m + PAGE - 1) // PAGE * PAGE)
             for t, v, m in segments if t == PT_LOAD and m > 0]
    for t, v, m in segments:
        if t != PT_GNU_RELRO:
            continue
        start = v // PAGE * PAGE
        end = (v + m) // PAGE * PAGE
        page = start
        while page < end:
            if not any(lo <= page < hi for lo, hi in loads):
                return ("GNU_RELRO 0x%x+0x%x is protected from page 0x%x to 0x%x, "
                        "and page 0x%x is mapped by no LOAD segment" % (v, m, start, end, page))
            page += PAGE
    return None


def find_elf_files(tree):
    for root, dirs, files in os.walk(tree):
        dirs[:] = sorted(d for d in dirs if d not in ("CMakeFiles", "Testing") and not d.startswith("."))
        for name in sorted(files):
            if name.endswith((".o", ".a", ".gch", ".pch")):
                continue
            path = os.path.join(root, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            elf = read_elf(path)
            if elf is not None:
                yield path, elf


def build_probe(workdir):
    cc = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
    if not cc:
        raise SystemExit("check_programs_load: no C compiler to build the load probe")
    src = os.path.join(workdir, "qz_load_probe.c")
    lib = os.path.join(workdir, "qz_load_probe.so")
    with open(src, "w") as f:
        f.write(PROBE_SOURCE)
    subprocess.run([cc, "-shared", "-fPIC", "-O1", "-o", lib, src], check=True)
    return lib


def run_probe(path, probe):
    env = dict(os.environ)
    env["LD_PRELOAD"] = probe
    # The sanitizer runtime refuses a preloaded library ahead of it unless
    # told not to check the order.
    env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0"
    try:
        done = subprocess.run([path], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    except subprocess.TimeoutExpired:
        return "did not end within 60 s with the load probe preloaded"
    except OSError as e:
        return "cannot be started: %s" % e
    if done.returncode != 0:
        text = (done.stderr or done.stdout).decode("utf-8", "replace").strip().splitlines()
        return "exit %d: %s" % (done.returncode, text[0] if text else "(no output)")
    return None


def check_tree(tree, probe):
    files = list(find_elf_files(tree))
    failures = []
    programs = []
    for path, (e_type, segments) in files:
        fault = relro_fault(segments)
        if fault:
            failures.append((path, fault))
        # A program has an interpreter; a shared library (libqzsa.so, the
        # Java bridge) is left to the layout check.
        if any(t == PT_INTERP for t, _, _ in segments):
            programs.append(path)
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for path, why in zip(programs, pool.map(lambda p: run_probe(p, probe), programs)):
            if why:
                failures.append((path, why))
    return len(files), len(programs), failures


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    rc = 0
    with tempfile.TemporaryDirectory(prefix="qz-load-") as workdir:
        probe = build_probe(workdir)
        for tree in argv[1:]:
            if not os.path.isdir(tree):
                print("check_programs_load: %s: no such directory" % tree, file=sys.stderr)
                rc = 1
                continue
            nfiles, nprograms, failures = check_tree(tree, probe)
            for path, why in sorted(failures):
                print("CANNOT LOAD %s: %s" % (os.path.relpath(path, tree), why))
            if nfiles == 0:
                print("check_programs_load: %s holds no program" % tree)
                rc = 1
            print("check_programs_load: %s: %d files, %d programs, %d cannot load"
                  % (tree, nfiles, nprograms, len(failures)))
            if failures:
                rc = 1
    return rc


if __name__ == "__main__":
    sys.exit(main(sys.argv))
