#!/usr/bin/env bash
# Release build, then the system's daemons in the foreground until Ctrl-C.
# What would refuse the run (its directory in use, a port taken) is looked
# at before the build.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
# One run at a time in a directory, from before the build to the run's
# end: the directory's lock, on descriptor 9, is taken here and handed on
# to scripts/rundaemons.sh (exec keeps it). A second run while this one
# builds or runs says so and ends before it builds or stops anything. The
# build and the port check do not get the descriptor ("9>&-"), so that
# nothing they leave running holds the lock.
VAR=${QZ_RUN_VAR:-$here/var}
mkdir -p "$VAR"
exec 9<>"$VAR/run.lock"
if ! flock -n 9; then
  echo "run: another run (process $(tr -dc '0-9' 2>/dev/null < "$VAR/run.pid" || echo unknown)) uses $VAR;" \
    "stop it first (Ctrl-C there), or give this run a directory of its own (QZ_RUN_VAR)" >&2
  exit 1
fi
# This process runs the whole run (it becomes scripts/rundaemons.sh).
echo "$$" > "$VAR/run.pid"
trap 'rm -f "$VAR/run.pid"' EXIT
BUILD=${QZ_BUILD_DIR:-build/release}
JOBS=${QZ_JOBS:-$(nproc)}
# Nor on ports another program holds: the daemons' own check, done before
# the build (the run does it again before it starts anything).
bash scripts/rundaemons.sh --check-ports "$BUILD" 9>&-
# Every option is given: `make bench` shares the build tree.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQZ_SANITIZE=OFF -DQZ_WERROR=ON -DQZ_BUILD_TESTS=OFF \
  -DQZ_BUILD_BENCH=OFF >/dev/null 9>&-
cmake --build "$BUILD" -j "$JOBS" 9>&-

if [ ! -x "$BUILD/bin/qzoraexe" ] && [ ! -x "$BUILD/bin/qzserd" ]; then
  echo "run: the daemons (qzoraexe, qzserd) are not built yet; nothing to start."
  exit 0
fi
trap - EXIT
exec bash scripts/rundaemons.sh "$BUILD"
