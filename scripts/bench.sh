#!/usr/bin/env bash
# Release build with the benchmarks, then every benchmark program under
# build/release/bench, the ones that need a database against a private
# cluster with the durable settings of `make run`. Arguments go to every
# program (for example --benchmark_filter=... or --benchmark_min_time=0.1).
# Ends with one summary table: every benchmark's figure and, where it is
# compared with a floor in the same run (bench/harness.h), the floor, the
# ratio, the goal and whether the ratio meets it; an engine road also shows
# the floor of the road's own statements (bench/harness.h, RoadStatements)
# and the ratio to it, on which its goal is judged. Fails when a program
# fails, when a benchmark reports an error, or when no benchmark ran at all.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
BUILD=${QZ_BUILD_DIR:-build/release}
JOBS=${QZ_JOBS:-$(nproc)}
# Every option is given: `make run` shares the build tree and turns the
# benchmarks off there.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQZ_SANITIZE=OFF -DQZ_WERROR=ON -DQZ_BUILD_TESTS=OFF \
  -DQZ_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS"

PGROOT=$(mktemp -d /tmp/qzpg-bench.XXXXXX)
RESULTS=$(mktemp -d /tmp/qzbench-results.XXXXXX)
cleanup() {
  bash scripts/pgcluster.sh stop "$PGROOT" || true
  rm -rf "$PGROOT" "$RESULTS"
}
trap cleanup EXIT
export QZ_TEST_PGDSN=$(bash scripts/pgcluster.sh start "$PGROOT" durable)
export QZ_TEST_PGROOT=$PGROOT
export QZ_BIN_DIR="$here/$BUILD/bin"
# Where the harness files each program's comparisons (<program>.tsv).
export QZ_BENCH_RESULTS=$RESULTS

failed=()
programs=0
for b in "$BUILD"/bench/*_bench; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  programs=$((programs + 1))
  echo "== $name"
  if ! "$b" --benchmark_out="$RESULTS/$name.json" --benchmark_out_format=json "$@"; then
    failed+=("$name")
  fi
done

python3 - "$RESULTS" "$programs" "${failed[@]}" <<'PY'
import csv, glob, json, os, re, sys

results, programs, failed = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
ran, errors = 0, []
# What Google Benchmark adds to a benchmark's name, left out to match the
# harness's rows.
suffix = re.compile(r"^(manual_time|real_time|min_time:.*|iterations:\d+|repeats:\d+)$")
rows = []  # (benchmark, figure, floor, ratio, road floor, road ratio, goal, met)


def row_of(key, c):
    """A row of the harness's file: name, figure, floor, unit, ratio, goal, note
    and, for an engine road, the floor of its own statements and the ratio to
    it (the one the goal is judged on)."""
    figure, floor, unit, ratio, goal = float(c[1]), float(c[2]), c[3], float(c[4]), float(c[5])
    road = float(c[7]) if len(c) >= 9 and c[7] else 0.0
    road_ratio = float(c[8]) if road > 0 else 0.0
    shown = lambda v: f"{v:.1f} {unit}" if v > 0 else "-"
    judged = road_ratio if road > 0 else ratio
    met = ("yes" if judged <= goal else "no") if goal > 0 else "-"
    return (key, shown(figure), shown(floor), f"{ratio:.2f}", shown(road), f"{road_ratio:.2f}" if road > 0 else "-",
            f"<= {goal:g}" if goal > 0 else "-", met)

for path in sorted(glob.glob(os.path.join(results, "*.json"))):
    program = os.path.basename(path)[: -len(".json")]
    compared = {}
    tsv = os.path.join(results, program + ".tsv")
    if os.path.exists(tsv):
        with open(tsv) as f:
            for r in csv.reader(f, delimiter="\t"):
                if len(r) >= 6:
                    compared[r[0]] = r
    if os.path.getsize(path) == 0:
        continue  # a filter left nothing to run in this program
    try:
        with open(path) as f:
            runs = json.load(f).get("benchmarks", [])
    except (OSError, ValueError) as e:
        errors.append(f"{os.path.basename(path)}: no readable results ({e})")
        continue
    medians = {r.get("run_name") for r in runs if r.get("aggregate_name") == "median"}
    for r in runs:
        base = "/".join(p for p in r.get("run_name", r["name"]).split("/") if not suffix.match(p))
        key = f"{program}/{base}"
        if r.get("error_occurred"):
            errors.append(f"{r.get('name')}: {r.get('error_message', '')}")
            rows.append((key, "error", "-", "-", "-", "-", "-", "-"))
            continue
        if r.get("run_type") != "aggregate":
            ran += 1
        # One row a benchmark: the median of repetitions, else the run.
        if r.get("run_name") in medians and r.get("aggregate_name") != "median":
            continue
        if r.get("run_type") == "aggregate" and r.get("aggregate_name") != "median":
            continue
        c = compared.pop(key, None)
        rows.append(row_of(key, c) if c else
                    (key, f"{r['real_time']:.1f} {r.get('time_unit', 'ns')}", "-", "-", "-", "-", "-", "-"))
    for key, c in compared.items():
        rows.append(row_of(key, c))
for name in failed:
    errors.append(f"{name}: the program failed")
for e in errors:
    print(f"bench: {e}", file=sys.stderr)
if ran == 0:
    print(f"bench: no benchmark ran ({programs} programs)", file=sys.stderr)
    sys.exit(1)
print(f"bench: {ran} benchmark runs in {programs} programs")
header = ("benchmark", "figure", "floor", "ratio", "road floor", "road ratio", "goal", "met")
widths = [max(len(str(x[i])) for x in rows + [header]) for i in range(len(header))]
print()
for x in [header] + rows:
    print("  ".join(str(v).ljust(w) if i == 0 else str(v).rjust(w) for i, (v, w) in enumerate(zip(x, widths))))
sys.exit(1 if errors else 0)
PY
