#!/usr/bin/env bash
# The best ratio an engine road can reach beside its floor when the two
# daemons cost nothing: the road's own shape (its statements and
# transactions, as the statement log of one completion or one full run
# counts them, bench/road_shape.sh) run by pgbench straight on the
# database, beside the floor's shape the benchmark compares it with, in the
# same run, on one scratch table of 100 rows (each statement a one-row
# select or update by key). The engine-road benchmarks replay the same
# shapes over libpq in their own runs (their road-statements floor).
#
#   bash bench/road_bound.sh "$QZ_TEST_PGDSN" [seconds per run]
#
# A shape is one word per transaction: NsMw = N selects, then M updates,
# then the commit. Prints each shape's mean latency and the ratio of each
# road's shape to its floor, for two alternating rounds. Needs pgbench.
set -euo pipefail
dsn=${1:?usage: road_bound.sh DSN [seconds]}
secs=${2:-5}
work=$(mktemp -d /tmp/qzbound.XXXXXX)
trap 'psql -q "$dsn" -c "drop table if exists qzbench_bound" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
psql -q "$dsn" -c "create table if not exists qzbench_bound (id integer primary key, v integer)" \
  -c "insert into qzbench_bound select g, 0 from generate_series(1, 100) g on conflict do nothing" >/dev/null

# script NAME SHAPE...: the pgbench script of the shape.
script() {
  local name=$1 key=0 t s w i
  shift
  : >"$work/$name.sql"
  for t in "$@"; do
    s=${t%%s*}
    w=${t#*s}
    w=${w%w}
    echo "BEGIN;" >>"$work/$name.sql"
    for ((i = 0; i < s; i++)); do
      echo "select v from qzbench_bound where id = $((key++ % 100 + 1));" >>"$work/$name.sql"
    done
    for ((i = 0; i < w; i++)); do
      echo "update qzbench_bound set v = v + 1 where id = $((key++ % 100 + 1));" >>"$work/$name.sql"
    done
    echo "COMMIT;" >>"$work/$name.sql"
  done
}

# witem_bench complete_witem: the engine's completion (25 selects and 20
# writes or calls over 8 writing transactions and 4 that only read, its
# kRoadShape) beside the benchmark's one hand-written transaction (2
# selects, 11 writes).
script complete_witem 0s1w 0s1w 5s1w 1s3w 7s5w 1s4w 7s4w 1s0w 1s0w 0s1w 1s0w 1s0w
script complete_witem_floor 2s11w
# engine_service_bench full_run: one instance's statements (46 selects and
# 42 writes or calls over 13 writing transactions and 4 that only read, its
# kFullRunShape) beside the hand-written run in the same writing
# transactions (its id reservations, the locking select and the instance's
# state read included: 32 statements, 13 commits).
script full_run 6s3w 8s3w 1s5w 6s3w 1s1w 1s0w 1s1w 2s2w 4s1w 1s3w 7s6w 1s4w 4s9w 1s0w 0s1w 1s0w 1s0w
script full_run_floor 0s1w 0s5w 0s2w 0s3w 0s1w 0s2w 0s2w 0s1w 0s2w 0s4w 0s2w 0s6w 1s0w

latency() {
  pgbench -n -M prepared -f "$work/$1.sql" -T "$secs" "$dsn" 2>/dev/null |
    awk '/latency average/ {print $4}'
}
for round in 1 2; do
  for road in complete_witem full_run; do
    floor=$(latency "${road}_floor")
    shape=$(latency "$road")
    awk -v r="$road" -v n="$round" -v f="$floor" -v s="$shape" \
      'BEGIN {printf "round %d %-15s road shape %7.3f ms  floor %7.3f ms  bound %.2f\n", n, r, s, f, s / f}'
  done
done
