#!/usr/bin/env bash
# Release build with the benchmarks, then every benchmark program under
# build/release/bench, the ones that need a database against a private
# cluster with the durable settings of `make run`. Arguments go to every
# program (for example --benchmark_filter=...). Fails when a program fails,
# when a benchmark reports an error, or when no benchmark ran at all.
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
import glob, json, os, sys

results, programs, failed = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
ran, errors = 0, []
for path in sorted(glob.glob(os.path.join(results, "*.json"))):
    if os.path.getsize(path) == 0:
        continue  # a filter left nothing to run in this program
    try:
        with open(path) as f:
            runs = json.load(f).get("benchmarks", [])
    except (OSError, ValueError) as e:
        errors.append(f"{os.path.basename(path)}: no readable results ({e})")
        continue
    for r in runs:
        if r.get("error_occurred"):
            errors.append(f"{r.get('name')}: {r.get('error_message', '')}")
        else:
            ran += 1
for name in failed:
    errors.append(f"{name}: the program failed")
for e in errors:
    print(f"bench: {e}", file=sys.stderr)
if ran == 0:
    print(f"bench: no benchmark ran ({programs} programs)", file=sys.stderr)
    sys.exit(1)
print(f"bench: {ran} benchmark runs in {programs} programs")
sys.exit(1 if errors else 0)
PY
