#!/usr/bin/env python3
"""Writes the CTest entries of one GoogleTest program: its cases in shards.

Run by the build after the program links (cmake/QzTests.cmake):

  gtest_shards.py --exe PROGRAM --name NAME --out FILE --per-shard N
                  --workdir DIR [--cost-weight W] [--env KEY=VALUE ...]
                  [--label LABEL ...] [--serial] [--resource-lock LOCK ...]

The program lists its cases (--gtest_list_tests); they are dealt round
robin into ceil(cases / N) shards, and each shard is one CTest entry
NAME/i that runs the program once with --gtest_filter naming its cases
(with --per-shard 1 each case is its own entry, named Suite.Case).
One process then runs several cases: the program's start-up (the
sanitizers, its caches) is paid once per shard, not once per case, while
the shards of one program still run side by side. Dealing round robin
spreads a run of slow neighbouring cases over the shards.

Each entry's COST (CTest starts the costliest first) is its number of cases
times the weight, and its TIMEOUT grows with its number of cases. An entry
holding a LOCK (below) is raised by LOCK_COST above every entry holding
none: the holders of one lock run one after another, so a lock's entries
together take as long as their sum, and started first (each as soon as the
lock is free) that line of entries ends early instead of behind the rest
of the run, while the other processors take the entries without a lock.

A LOCK of --resource-lock is a lock name, or name=ITEM+ITEM where an ITEM
is a suite or a Suite.Case: the entries holding any of those cases (every
entry, without items) get CTest's RESOURCE_LOCK of that name, so CTest
never runs two of them at once and gives the waiting slot to another entry.
It names the rows lock (tests/system/db_rows_lock.h) the cases hold from
SetUp to TearDown: without it an entry started beside another holder would
only wait for the lock, keeping one of CTest's few slots idle. A failing
case shows in the entry's output under GoogleTest's "[  FAILED  ]" line.
"""
import argparse
import math
import os
import subprocess
import sys


def cmake_quote(text):
    """A CMake bracket argument holding text as it is."""
    eq = "="
    while "]" + eq + "]" in text:
        eq += "="
    return "[" + eq + "[" + text + "]" + eq + "]"


def list_cases(exe, workdir):
    out = subprocess.run([exe, "--gtest_list_tests"], cwd=workdir, check=True,
                         stdout=subprocess.PIPE, timeout=120).stdout.decode()
    cases = []
    suite = None
    for line in out.splitlines():
        if not line.strip() or line.startswith("Running main()"):
            continue
        if not line.startswith(" "):
            suite = line.split("#")[0].strip()
            if suite.endswith("."):
                suite = suite[:-1]
            continue
        name = line.split("#")[0].strip()
        if suite is None or not name:
            continue
        if suite.startswith("DISABLED_") or name.startswith("DISABLED_"):
            continue
        cases.append(suite + "." + name)
    return cases


def parse_lock(text):
    """(name, items) of a --resource-lock LOCK; items empty for every case."""
    name, _, items = text.partition("=")
    return name, [i for i in items.split("+") if i]


def holds(case, items):
    """Whether the case Suite.Case is one of items (suites or cases)."""
    return not items or any(case == i or case.startswith(i + ".") for i in items)


# What an entry holding a rows lock adds to its COST: more than any entry
# without one has (a program's cases times its weight).
LOCK_COST = 100000


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--name", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--workdir", required=True)
    ap.add_argument("--per-shard", type=int, default=8)
    ap.add_argument("--cost-weight", type=float, default=1.0)
    ap.add_argument("--timeout-first", type=int, default=300)
    ap.add_argument("--timeout-each", type=int, default=100)
    ap.add_argument("--env", action="append", default=[])
    ap.add_argument("--label", action="append", default=[])
    ap.add_argument("--serial", action="store_true")
    ap.add_argument("--resource-lock", action="append", default=[])
    a = ap.parse_args()

    try:
        cases = list_cases(a.exe, a.workdir)
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
        sys.exit("gtest_shards: %s --gtest_list_tests failed: %s" % (a.exe, e))

    lines = []
    if not cases:
        # A program without enabled cases still runs once (it must start).
        shards = [[]]
    else:
        count = max(1, math.ceil(len(cases) / max(1, a.per_shard)))
        shards = [cases[i::count] for i in range(count)]
    for i, shard in enumerate(shards, 1):
        if a.per_shard == 1 and len(shard) == 1:
            name = shard[0]  # one process per case: the entry is the case
        elif len(shards) > 1:
            name = "%s/%d" % (a.name, i)
        else:
            name = a.name
        args = [a.exe]
        if shard:
            args.append("--gtest_filter=" + ":".join(shard))
        lines.append("add_test(%s %s)" % (cmake_quote(name), " ".join(cmake_quote(x) for x in args)))
        locks = [name for name, items in map(parse_lock, a.resource_lock)
                 if any(holds(case, items) for case in shard or [""])]
        cost = max(1, len(shard)) * a.cost_weight + (LOCK_COST if locks else 0)
        props = ["WORKING_DIRECTORY", cmake_quote(a.workdir),
                 "COST", str(round(cost, 2)),
                 "TIMEOUT", str(a.timeout_first + a.timeout_each * max(0, len(shard) - 1))]
        if a.env:
            props += ["ENVIRONMENT", cmake_quote(";".join(a.env))]
        if a.label:
            props += ["LABELS", cmake_quote(";".join(a.label))]
        if a.serial:
            props += ["RUN_SERIAL", "TRUE"]
        if locks:
            props += ["RESOURCE_LOCK", cmake_quote(";".join(locks))]
        lines.append("set_tests_properties(%s PROPERTIES %s)" % (cmake_quote(name), " ".join(props)))
    with open(a.out + ".new", "w") as f:
        f.write("# Written by scripts/gtest_shards.py: %d cases of %s in %d shards.\n"
                % (len(cases), a.name, len(shards)))
        f.write("\n".join(lines) + "\n")
    os.replace(a.out + ".new", a.out)


if __name__ == "__main__":
    main()
