#!/usr/bin/env bash
# Release build, then the system's daemons in the foreground until Ctrl-C.
# What would refuse the run (its directory in use, a port taken) is looked
# at before the build.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
# A run that holds the directory's lock (scripts/rundaemons.sh) is not
# disturbed: not even the build starts under it.
VAR=${QZ_RUN_VAR:-$here/var}
if [ -f "$VAR/run.lock" ] && ! flock -n "$VAR/run.lock" true; then
  echo "run: another run (process $(tr -dc '0-9' 2>/dev/null < "$VAR/run.pid" || echo unknown)) uses $VAR;" \
    "stop it first (Ctrl-C there), or give this run a directory of its own (QZ_RUN_VAR)" >&2
  exit 1
fi
BUILD=${QZ_BUILD_DIR:-build/release}
JOBS=${QZ_JOBS:-$(nproc)}
# Nor on ports another program holds: the daemons' own check, done before
# the build (the run does it again before it starts anything).
bash scripts/rundaemons.sh --check-ports "$BUILD"
# Every option is given: `make bench` shares the build tree.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQZ_SANITIZE=OFF -DQZ_WERROR=ON -DQZ_BUILD_TESTS=OFF \
  -DQZ_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS"

if [ ! -x "$BUILD/bin/qzoraexe" ] && [ ! -x "$BUILD/bin/qzserd" ]; then
  echo "run: the daemons (qzoraexe, qzserd) are not built yet; nothing to start."
  exit 0
fi
exec bash scripts/rundaemons.sh "$BUILD"
