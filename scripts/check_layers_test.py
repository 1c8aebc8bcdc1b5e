#!/usr/bin/env python3
"""Tests of check_layers.py on a tiny source tree of a few modules.

The tree (low, mid, frame, top in this order, plus a program layer) is written to a
temporary directory; each case changes one file and runs the checker as a
program, as CTest runs it.
"""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")

TREE = {
    "CMakeLists.txt": """
project(fixture)
# Lower layers first.
set(QZ_MODULE_DIRS
  src/low
  src/mid   # a comment after an entry
  src/frame
  src/top
  src/top/extra
  src/programs
)
# The start-up and main loop of a program.
set(QZ_PROGRAM_FRAMES qz_frame)
""",
    "src/low/CMakeLists.txt": "qz_module(qz_low DEPS ZLIB::ZLIB)\n",
    "src/low/low.h": "#pragma once\n#include <string>\n#include \"low/low_detail.h\"\n",
    "src/low/low_detail.h": "#pragma once\n",
    "src/low/low.cc": "#include \"low/low.h\"\n#include \"generated/ids.h\"\n",
    "src/mid/CMakeLists.txt": "qz_module(qz_mid\n  DEPS qz_low  # the one below\n  TEST_DEPS qz_low)\n",
    "src/mid/mid.h": "#pragma once\n#include \"low/low.h\"\n",
    "src/mid/mid.cc": "#include \"mid/mid.h\"\n// #include \"top/top.h\" in a comment is no include\n",
    "src/frame/CMakeLists.txt": "qz_module(qz_frame DEPS qz_low)\n",
    "src/frame/frame.h": "#pragma once\n#include \"low/low.h\"\n",
    "src/top/CMakeLists.txt": "qz_module(qz_top SUBDIRS core data DEPS qz_mid qz_low)\n",
    "src/top/core/top.h": "#pragma once\n#include \"mid/mid.h\"\n#include \"top/data/rows.h\"\n",
    "src/top/data/rows.h": "#pragma once\n#include \"top/core/top.h\"\n",
    "src/top/data/rows.cc": "#include \"top/data/rows.h\"\n#include \"../core/top.h\"\n",
    "src/top/extra/CMakeLists.txt": "qz_module(qz_extra DEPS qz_top)\n",
    "src/top/extra/extra.cc": "#include \"top/core/top.h\"\n",
    "src/programs/CMakeLists.txt": "qz_program(prog prog_main.cc DEPS qz_frame qz_top qz_low)\n",
    "src/programs/prog_main.cc": "#include \"frame/frame.h\"\n#include \"top/core/top.h\"\n#include \"low/low.h\"\nint main() {}\n",
}


class CheckLayers(unittest.TestCase):
    def run_checker(self, changes):
        """Exit status and output of the checker on the tree with `changes`
        (path: new text, or None to delete the file)."""
        with tempfile.TemporaryDirectory() as root:
            files = dict(TREE)
            files.update(changes)
            for rel, text in files.items():
                if text is None:
                    continue
                path = os.path.join(root, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            p = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
            return p.returncode, p.stdout + p.stderr

    def test_downward_tree_passes(self):
        rc, out = self.run_checker({})
        self.assertEqual(rc, 0, out)
        self.assertIn("6 layers, 5 libraries", out)

    def test_each_upward_dependency_fails_with_its_place(self):
        cases = [
            # A module made to depend on a higher one.
            ("low DEPS names mid", {"src/low/CMakeLists.txt": "qz_module(qz_low DEPS qz_mid ZLIB::ZLIB)\n"},
             "src/low/CMakeLists.txt:1: library qz_low (src/low) names qz_mid in DEPS"),
            ("mid TEST_DEPS names top",
             {"src/mid/CMakeLists.txt": "qz_module(qz_mid DEPS qz_low\n  TEST_DEPS qz_top)\n"},
             "src/mid/CMakeLists.txt:1: library qz_mid (src/mid) names qz_top in TEST_DEPS"),
            ("top names its own sub-module above it",
             {"src/top/CMakeLists.txt": "qz_module(qz_top SUBDIRS core data DEPS qz_extra qz_mid)\n"},
             "names qz_extra in DEPS, a library of the higher module src/top/extra"),
            # A program whose main sits in a module but links a higher one.
            ("program in mid links top",
             {"src/mid/CMakeLists.txt": "qz_module(qz_mid DEPS qz_low)\nqz_program(midprog m_main.cc DEPS qz_top)\n"},
             "src/mid/CMakeLists.txt:2: program midprog (src/mid) names qz_top in DEPS"),
            # A frame linked by a library instead of a program.
            ("top links a program's frame",
             {"src/top/CMakeLists.txt": "qz_module(qz_top SUBDIRS core data\n  DEPS qz_frame qz_mid)\n"},
             "src/top/CMakeLists.txt:1: library qz_top names qz_frame in DEPS, the frame of a program"),
            # Includes that run upward.
            ("low header includes mid", {"src/low/low_detail.h": "#pragma once\n#include \"mid/mid.h\"\n"},
             "src/low/low_detail.h:2: includes \"mid/mid.h\" of the higher module src/mid"),
            ("mid source includes a top subfolder",
             {"src/mid/mid.cc": "#include \"mid/mid.h\"\n  #  include \"top/data/rows.h\"\n"},
             "src/mid/mid.cc:2: includes \"top/data/rows.h\" of the higher module src/top"),
            ("top includes its own sub-module above it",
             {"src/top/core/top.h": "#pragma once\n#include \"top/extra/extra.h\"\n"},
             "src/top/core/top.h:2: includes \"top/extra/extra.h\" of the higher module src/top/extra"),
            ("relative include climbing out of low",
             {"src/low/low.cc": "#include \"../programs/prog.h\"\n"},
             "src/low/low.cc:1: includes \"../programs/prog.h\" of the higher module src/programs"),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                rc, out = self.run_checker(change)
                self.assertEqual(rc, 1, out)
                self.assertIn(expected, out)
                self.assertIn("1 violation(s)", out)

    def test_tree_without_layer_list_is_an_error(self):
        rc, out = self.run_checker({"CMakeLists.txt": "project(fixture)\n"})
        self.assertEqual(rc, 2, out)
        self.assertIn("no set(QZ_MODULE_DIRS", out)

    def test_library_made_in_two_modules_fails(self):
        rc, out = self.run_checker({"src/top/extra/CMakeLists.txt": "qz_module(qz_mid)\n"})
        self.assertEqual(rc, 1, out)
        self.assertIn("library qz_mid is also made in src/mid", out)


if __name__ == "__main__":
    unittest.main()
