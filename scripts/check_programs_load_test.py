#!/usr/bin/env python3
"""Tests of check_programs_load.py on small programs built here.

A program whose main would exit 3 passes (the probe ends it before main);
the same program with its GNU_RELRO segment moved onto pages no LOAD
segment maps is refused by the real loader ("cannot apply additional
memory protection after relocation"), and the checker names it, by its
layout and by its start.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "check_programs_load.py")
sys.path.insert(0, HERE)
import check_programs_load as cpl  # noqa: E402

MAIN = "int main(void) { return 3; }\n"


def patch_relro_off_the_map(path):
    """Moves the GNU_RELRO segment of an ELF file two pages past the end of
    its last LOAD segment, three pages long."""
    with open(path, "r+b") as f:
        head = f.read(64)
        phoff = struct.unpack_from("<Q", head, 32)[0]
        phentsize, phnum = struct.unpack_from("<HH", head, 54)
        f.seek(phoff)
        table = bytearray(f.read(phentsize * phnum))
        top = 0
        relro = None
        for i in range(phnum):
            off = i * phentsize
            p_type = struct.unpack_from("<I", table, off)[0]
            vaddr = struct.unpack_from("<Q", table, off + 16)[0]
            memsz = struct.unpack_from("<Q", table, off + 40)[0]
            if p_type == cpl.PT_LOAD:
                top = max(top, vaddr + memsz)
            if p_type == cpl.PT_GNU_RELRO:
                relro = off
        if relro is None:
            raise unittest.SkipTest("the compiler made no GNU_RELRO segment")
        start = (top + cpl.PAGE - 1) // cpl.PAGE * cpl.PAGE + 2 * cpl.PAGE
        struct.pack_into("<Q", table, relro + 8, 0)           # p_offset
        struct.pack_into("<Q", table, relro + 16, start)      # p_vaddr
        struct.pack_into("<Q", table, relro + 24, start)      # p_paddr
        struct.pack_into("<Q", table, relro + 32, 3 * cpl.PAGE)  # p_filesz
        struct.pack_into("<Q", table, relro + 40, 3 * cpl.PAGE)  # p_memsz
        f.seek(phoff)
        f.write(table)


class CheckProgramsLoadTest(unittest.TestCase):
    def setUp(self):
        self.cc = shutil.which("cc") or shutil.which("gcc")
        if not self.cc:
            self.skipTest("no C compiler")
        self.dir = tempfile.mkdtemp(prefix="qz-load-test-")
        self.addCleanup(shutil.rmtree, self.dir)
        with open(os.path.join(self.dir, "main.c"), "w") as f:
            f.write(MAIN)

    def build(self, name, *flags):
        tree = os.path.join(self.dir, "tree")
        os.makedirs(tree, exist_ok=True)
        out = os.path.join(tree, name)
        subprocess.run([self.cc, *flags, "-Wl,-z,relro", "-o", out,
                        os.path.join(self.dir, "main.c")], check=True)
        return tree, out

    def check(self, tree):
        return subprocess.run([sys.executable, CHECKER, tree], capture_output=True, text=True)

    def test_sound_programs_pass_without_running_main(self):
        for flags in (["-no-pie"], ["-pie", "-fPIE"]):
            with self.subTest(flags=flags):
                tree, out = self.build("good" + flags[0], *flags)
                self.assertEqual(subprocess.run([out]).returncode, 3)
                done = self.check(tree)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertNotIn("CANNOT LOAD", done.stdout)

    def test_relro_on_unmapped_pages_is_named(self):
        for flags in (["-no-pie"], ["-pie", "-fPIE"]):
            with self.subTest(flags=flags):
                tree, out = self.build("bad" + flags[0], *flags)
                patch_relro_off_the_map(out)
                # The real loader refuses it before main.
                run = subprocess.run([out], capture_output=True, text=True)
                self.assertEqual(run.returncode, 127, run.stderr)
                self.assertIn("cannot apply additional memory protection", run.stderr)
                done = self.check(tree)
                self.assertEqual(done.returncode, 1, done.stdout)
                lines = [l for l in done.stdout.splitlines() if "CANNOT LOAD bad" + flags[0] in l]
                self.assertEqual(len(lines), 2, done.stdout)
                self.assertTrue(any("mapped by no LOAD segment" in l for l in lines), done.stdout)
                self.assertTrue(any("cannot apply additional memory protection" in l for l in lines),
                                done.stdout)
                os.remove(out)

    def test_relro_fault_layouts(self):
        P = cpl.PAGE
        cases = [
            # (segments, fault expected)
            ([(cpl.PT_LOAD, 0, 2 * P), (cpl.PT_GNU_RELRO, P + 16, P)], False),
            # RELRO starting inside a page that the RW LOAD does not reach
            ([(cpl.PT_LOAD, 0, P), (cpl.PT_LOAD, 2 * P + 8, 2 * P),
              (cpl.PT_GNU_RELRO, P + 8, 2 * P)], True),
            # the rounded end inside the LOAD is fine, a page past it is not
            ([(cpl.PT_LOAD, 0, 2 * P), (cpl.PT_GNU_RELRO, 0, 2 * P + 100)], False),
            ([(cpl.PT_LOAD, 0, 2 * P), (cpl.PT_GNU_RELRO, 0, 3 * P + 100)], True),
            # shorter than the page it starts in: nothing is protected
            ([(cpl.PT_LOAD, 0, P), (cpl.PT_GNU_RELRO, 5 * P + 8, 100)], False),
        ]
        for segments, fault in cases:
            with self.subTest(segments=segments):
                self.assertEqual(cpl.relro_fault(segments) is not None, fault)

    def test_an_empty_or_missing_tree_fails(self):
        empty = os.path.join(self.dir, "empty")
        os.makedirs(empty)
        self.assertEqual(self.check(empty).returncode, 1)
        self.assertEqual(self.check(os.path.join(self.dir, "none")).returncode, 1)


if __name__ == "__main__":
    unittest.main()
