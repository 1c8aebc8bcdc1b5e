#!/usr/bin/env bash
# Release build, then every benchmark program under build/release/bench.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
BUILD=${QZ_BUILD_DIR:-build/release}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQZ_WERROR=ON -DQZ_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
PGROOT=$(mktemp -d /tmp/qzpg-bench.XXXXXX)
cleanup() { bash scripts/pgcluster.sh stop "$PGROOT" || true; rm -rf "$PGROOT"; }
trap cleanup EXIT
export QZ_TEST_PGDSN=$(bash scripts/pgcluster.sh start "$PGROOT")
export QZ_TEST_PGROOT=$PGROOT
export QZ_BIN_DIR="$here/$BUILD/bin"
for b in "$BUILD"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
