#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs every
# test through CTest against a fresh private PostgreSQL cluster.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

BUILD=${QZ_BUILD_DIR:-build/asan}
# A CI machine starts with an empty compiler cache and keeps nothing after
# the run: filling one there would only take disk and time.
if [ "${CI:-}" = true ]; then export CCACHE_DISABLE=1; fi

# What a run writes: the sanitizer tree (about 5.6 GB, and 0.7 GB more
# where the Windows layer's entry runs: its cross builds and wine prefix)
# and the release tree (0.2 GB) beside the checkout, the tests' cluster and
# temporary files (up to 1 GB) in /tmp. Short of that, the run fails midway with "No space left
# on device" from whichever write comes first (a compiler, the cluster);
# the start of the log says how much there was. A tree already built counts
# as space the run has.
free_mb() { df -Pm "$1" 2>/dev/null | awk 'NR == 2 {print $4}'; }
tree_mb=$(du -sm "$BUILD" 2>/dev/null | cut -f1 || true)
have_mb=$(($(free_mb .) + ${tree_mb:-0}))
tmp_mb=$(free_mb /tmp)
need_mb=5800
if command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1; then need_mb=6500; fi
echo "test: ${have_mb} MB for the build trees (about ${need_mb} needed), ${tmp_mb} MB free in /tmp (about 1000 needed)"
if [ "$have_mb" -lt "$need_mb" ] || [ "$tmp_mb" -lt 1000 ]; then
  echo "test: WARNING: less disk space than a run needs; expect \"No space left on device\""
fi
JOBS=${QZ_JOBS:-$(nproc)}
# Entries CTest runs at once (QZ_TEST_JOBS, else the build's): most system
# entries spend their time waiting for daemons and the database, so a
# machine of up to four processors runs one more entry than it has (on two
# processors three at once took a quarter less time than two).
if [ -z "${QZ_TEST_JOBS:-}" ] && [ "$JOBS" -le 4 ]; then QZ_TEST_JOBS=$((JOBS + 1)); fi
TEST_JOBS=${QZ_TEST_JOBS:-$JOBS}

# The optimised build of `make run` and `make bench` warns in places the
# debug build does not: it must build too (QZ_SKIP_RELEASE_BUILD=1 skips it).
# No test needs it, so it starts at once and runs beside the sanitizer
# tree's build and then beside the tests, at the lowest priority (its output
# goes to $RELEASE.log, shown when it fails): it takes only the processor
# time the others leave idle (the sanitizer tree's serial links and case
# listings, the tests' waits for their daemons and the database) instead of
# adding its own after them.
release_pid=""
PGROOT=$(mktemp -d /tmp/qzpg-test.XXXXXX)
cleanup() {
  if [ -n "$release_pid" ] && kill -0 "$release_pid" 2>/dev/null; then
    kill -- -"$release_pid" 2>/dev/null || true
  fi
  bash scripts/pgcluster.sh stop "$PGROOT" || true
  rm -rf "$PGROOT"
}
trap cleanup EXIT
if [ "${QZ_SKIP_RELEASE_BUILD:-0}" != 1 ]; then
  RELEASE=${QZ_RELEASE_BUILD_DIR:-build/release}
  mkdir -p "$RELEASE"
  RELEASE_LOG="$RELEASE.log"
  # The build runs at the idle scheduling class (SCHED_IDLE, `chrt --idle`;
  # nice 19 where that is refused): a test process that wakes takes its
  # processor at once. It stays in the tests' session: with the kernel's
  # automatic task groups (sched_autogroup, on by default) each session
  # shares the processors with the others by a weight of its own, whatever
  # the nice values of its processes, and the build in a session of its own
  # (setsid) slowed the tests down by half. Its own process group (set -m)
  # is what the clean-up ends.
  low=(nice -n 19)
  if chrt --idle 0 true 2>/dev/null; then low=(chrt --idle 0 nice -n 19); fi
  set -m
  "${low[@]}" bash -c '
    cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQZ_SANITIZE=OFF -DQZ_WERROR=ON \
      -DQZ_BUILD_TESTS=OFF -DQZ_BUILD_BENCH=ON >/dev/null && cmake --build "$1" -j "$2"' \
    release-build "$RELEASE" "$JOBS" >"$RELEASE_LOG" 2>&1 </dev/null &
  release_pid=$!
  set +m
  echo "test: release build of $RELEASE runs beside the others (log in $RELEASE_LOG)"
fi

# The sanitized tree holds the tests; the benchmarks build in the optimised one.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQZ_SANITIZE=ON -DQZ_WERROR=ON -DQZ_BUILD_TESTS=ON \
  -DQZ_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS"
if [ -n "$release_pid" ]; then
  echo "test: sanitizer tree built; release build at $(grep -c '^\[' "$RELEASE_LOG" || true) steps"
fi
# The tests' cluster is thrown away after the run: it runs without fsync,
# synchronous commit and full-page writes, for speed (a crash may lose it).
export QZ_TEST_PGDSN=$(bash scripts/pgcluster.sh start "$PGROOT" fast)
export QZ_TEST_PGROOT=$PGROOT
echo "test: PostgreSQL at $QZ_TEST_PGDSN"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# A CTest entry runs one case, or a shard of the cases of a program that
# runs them in one process (cmake/QzTests.cmake); the line after CTest's
# counts the cases themselves.
rc=0
# An entry that fails is run once more: many programs share the one
# cluster, and a case that met another program's rows or load passes on its
# own. Every failed first run stays in the log and is listed below.
# CTest's JUnit file records each entry's outcome, and with it the entries
# that did not run (skipped, disabled), which CTest counts as no failure.
JUNIT="$(cd "$BUILD" && pwd)/Testing/Temporary/results.xml"
rm -f "$JUNIT"
ctest --test-dir "$BUILD" --output-on-failure -j "$TEST_JOBS" --timeout 300 --repeat until-pass:2 \
  --output-junit "$JUNIT" "$@" || rc=$?
if [ -n "$release_pid" ]; then
  if wait "$release_pid"; then
    echo "test: release build of $RELEASE done: $(grep -c '^\[' "$RELEASE_LOG" || true) steps"
    # Every program of the release tree loads (the sanitizer tree's are
    # checked by the CTest entry programs_load).
    python3 scripts/check_programs_load.py "$RELEASE" || rc=1
  else
    cat "$RELEASE_LOG"
    echo "test: release build of $RELEASE FAILED (above)"
    rc=1
  fi
  release_pid=""
fi
LOG="$BUILD/Testing/Temporary/LastTest.log"
if [ -f "$LOG" ]; then python3 scripts/gtest_summary.py "$LOG" || true; fi
# Each entry that did not run is named with its reason (say qzau_windows
# without the Windows packages). By hand that is allowed; under CI every
# entry must run, and one that did not fails the run.
if [ "${CI:-}" = true ]; then
  python3 scripts/check_ctest_skips.py --fail "$JUNIT" || rc=1
else
  python3 scripts/check_ctest_skips.py "$JUNIT" || true
fi
exit "$rc"
