#!/usr/bin/env bash
# Release build, then the system's daemons in the foreground until Ctrl-C.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
BUILD=${QZ_BUILD_DIR:-build/release}
JOBS=${QZ_JOBS:-$(nproc)}
# Every option is given: `make bench` shares the build tree.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQZ_SANITIZE=OFF -DQZ_WERROR=ON -DQZ_BUILD_TESTS=OFF \
  -DQZ_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS"

if [ ! -x "$BUILD/bin/qzoraexe" ] && [ ! -x "$BUILD/bin/qzserd" ]; then
  echo "run: the daemons (qzoraexe, qzserd) are not built yet; nothing to start."
  exit 0
fi
exec bash scripts/rundaemons.sh "$BUILD"
