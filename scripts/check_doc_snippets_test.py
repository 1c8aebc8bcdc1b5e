#!/usr/bin/env python3
"""Tests of check_doc_snippets.py on a small tree: a page with two marked
snippets and the files they include. Each case changes the page or a file
and runs the checker as a program, as CTest runs it.
"""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_doc_snippets.py")

A = '<?xml version="1.0"?>\n<Root>\n  <Row A="1"/>\n</Root>\n'
B = "line one\n\nline three\n"

PAGE = """# A page

The first file:

<!-- snippet: ex/a.xml -->
```xml
<?xml version="1.0"?>
<Root>
  <Row A="1"/>
</Root>
```

An unmarked block is not checked:

```
anything
```

The second file, a blank line before its block, and a longer fence:

<!-- snippet: ex/b.txt -->

````
line one

line three
````
"""


class CheckDocSnippets(unittest.TestCase):
    def run_checker(self, changes, require=("ex/*",)):
        """Exit status and output of the checker on the tree with `changes`
        (path: new text, or None to leave the file out)."""
        with tempfile.TemporaryDirectory() as root:
            files = {"docs/page.md": PAGE, "ex/a.xml": A, "ex/b.txt": B}
            files.update(changes)
            for rel, text in files.items():
                if text is None:
                    continue
                path = os.path.join(root, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8", newline="") as f:
                    f.write(text)
            args = [sys.executable, CHECKER, root, "docs/page.md"]
            for r in require:
                args += ["--require", r]
            p = subprocess.run(args, capture_output=True, text=True)
            return p.returncode, p.stdout + p.stderr

    def test_equal_snippets_pass(self):
        rc, out = self.run_checker({})
        self.assertEqual(rc, 0, out)
        self.assertIn("2 snippets equal their files", out)

    def test_each_fault_fails_with_its_place(self):
        cases = [
            ("a changed file", {"ex/a.xml": A.replace('A="1"', 'A="2"')},
             "docs/page.md:5: the snippet differs from ex/a.xml at its line 3: "
             "the file has '  <Row A=\"2\"/>\\n', the page '  <Row A=\"1\"/>\\n'"),
            ("a file with one line more", {"ex/b.txt": B + "line four\n"},
             "docs/page.md:21: the snippet differs from ex/b.txt at its line 4: "
             "the file has 'line four\\n', the page '<end of text>'"),
            ("a file without its last line feed", {"ex/b.txt": B[:-1]},
             "docs/page.md:21: the snippet differs from ex/b.txt at its line 3: "
             "the file has 'line three', the page 'line three\\n'"),
            ("a file with CR LF line ends", {"ex/a.xml": A.replace("\n", "\r\n")},
             "the snippet differs from ex/a.xml at its line 1"),
            ("a trailing blank changed on the page",
             {"docs/page.md": PAGE.replace("line one\n", "line one \n")},
             "docs/page.md:21: the snippet differs from ex/b.txt at its line 1"),
            ("a missing file", {"ex/b.txt": None},
             "docs/page.md:21: the snippet's file ex/b.txt does not exist in the tree"),
            ("a file outside the tree", {"docs/page.md": PAGE.replace("ex/b.txt", "../b.txt")},
             "docs/page.md:21: the snippet's file ../b.txt does not exist in the tree"),
            ("a mark without a block",
             {"docs/page.md": PAGE + "\n<!-- snippet: ex/a.xml -->\nText, no block.\n"},
             "no fenced block follows the snippet mark of ex/a.xml"),
            ("a block never closed", {"docs/page.md": PAGE.replace("````\n", "````x\n")},
             "docs/page.md:21: no fenced block follows the snippet mark of ex/b.txt"),
            ("a required file in no snippet", {"ex/c.xml": A},
             "ex/c.xml is the snippet of none of docs/page.md"),
        ]
        for name, changes, want in cases:
            with self.subTest(name):
                rc, out = self.run_checker(changes)
                self.assertEqual(rc, 1, out)
                self.assertIn(want, out)

    def test_a_missing_page_fails(self):
        rc, out = self.run_checker({"docs/page.md": None})
        self.assertEqual(rc, 1, out)
        self.assertIn("docs/page.md: no such page", out)


if __name__ == "__main__":
    unittest.main()
