#!/usr/bin/env python3
"""check_guide_snippets.py on a small guide and example: the true guide
passes, and each way a block can leave the code is named."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check_guide_snippets.py")

EXAMPLE = '''int main() {
  // [guide:call]
  rc = api.Login(host, port);
  // [/guide]
  if (rc != 0) return 1;
    // [guide:call]
    rc = api.Logout(session);
    // [/guide]
}
// [guide:records]
const char* const kRecords = R"(
<?xml version="1.0" encoding="UTF-8"?>
<QZRECORDSET NAME="QZFolders"/>
)";
// [/guide]
'''

GUIDE = '''# A guide

<!-- snippet: example call -->
```cpp
rc = api.Login(host, port);
rc = api.Logout(session);
```

<!-- snippet: example records -->
```xml
<?xml version="1.0" encoding="UTF-8"?>
<QZRECORDSET NAME="QZFolders"/>
```

<!-- snippet: run build -->
```sh
g++ x.cc
```

<!-- snippet: output -->
```text
anything at all
```
'''

RUNNER = "text=$(block build)  # --block build\n"


def run(guide, example=EXAMPLE, runner=RUNNER):
    with tempfile.TemporaryDirectory() as d:
        paths = []
        for name, text in (("guide.md", guide), ("example.cc", example), ("runner.sh", runner)):
            paths.append(os.path.join(d, name))
            with open(paths[-1], "w", encoding="utf-8") as f:
                f.write(text)
        p = subprocess.run([sys.executable, CHECK] + paths, capture_output=True, text=True)
        return p.returncode, p.stderr


def main():
    failures = []
    rc, err = run(GUIDE)
    if rc != 0:
        failures.append(f"the true guide fails: {err}")
    cases = [
        ("a record set without its declaration",
         GUIDE.replace('\n<?xml version="1.0" encoding="UTF-8"?>\n<QZRECORDSET', "\n<QZRECORDSET"), EXAMPLE, RUNNER,
         "differs from the example's region records"),
        ("a call changed in the guide", GUIDE.replace("api.Logout(session)", "api.Logout(\"session\")"), EXAMPLE,
         RUNNER, "differs from the example's region call"),
        ("a block without its snippet line", GUIDE.replace("<!-- snippet: output -->\n", ""), EXAMPLE, RUNNER,
         "a code block without a '<!-- snippet: ... -->' line"),
        ("an indented block", GUIDE + "\n    api.Login(host, port);\n", EXAMPLE, RUNNER, "an indented code block"),
        ("a region the guide does not show", GUIDE, EXAMPLE + "// [guide:more]\nx();\n// [/guide]\n", RUNNER,
         "region more is not shown"),
        ("a block of a region the example lacks", GUIDE.replace("example records", "example recordz"), EXAMPLE,
         RUNNER, "the example has no region recordz"),
        ("a run block the test does not read", GUIDE, EXAMPLE, "text=$(block other)\n",
         "the run block build is not read"),
        ("a region that is not closed", GUIDE, EXAMPLE + "// [guide:open]\nx();\n", RUNNER,
         "region open is not closed"),
    ]
    for name, guide, example, runner, want in cases:
        rc, err = run(guide, example, runner)
        if rc != 1 or want not in err:
            failures.append(f"{name}: status {rc}, without '{want}': {err}")
    # --block prints a run block as it stands.
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "guide.md")
        with open(path, "w", encoding="utf-8") as f:
            f.write(GUIDE)
        p = subprocess.run([sys.executable, CHECK, "--block", "build", path], capture_output=True, text=True)
        if p.returncode != 0 or p.stdout != "g++ x.cc\n":
            failures.append(f"--block build: {p.returncode} {p.stdout!r} {p.stderr}")
        p = subprocess.run([sys.executable, CHECK, "--block", "none", path], capture_output=True, text=True)
        if p.returncode != 1:
            failures.append(f"--block none: {p.returncode}")
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
