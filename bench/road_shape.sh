#!/usr/bin/env bash
# The shape of the statements a benchmark program's roads send, as the
# database's statement log records them: every statement of the run logged
# (log_statement = 'all', set by the cluster's administrator for the run and
# reset after it), then, for each database session of the run, its
# transactions in order, one word each: NsMw = N selects, then M writes or
# calls (inserts, updates, deletes, calls, anything that is not a select),
# then the commit. A statement outside BEGIN and COMMIT is a transaction of
# its own; savepoints and their releases are left out (they are the
# adapter's, not the road's). The words are the shapes the engine-road
# benchmarks replay as their road-statements floor (bench/harness.h,
# RoadStatements).
#
#   bash bench/road_shape.sh PGROOT PROGRAM [program arguments...]
#
# PGROOT is the private cluster of scripts/pgcluster.sh (its administrator
# and its postgres.log); run the program with a filter and few iterations
# (--benchmark_filter=complete_witem --benchmark_min_time=1x) so that the
# repeated words of one road are easy to tell from the set-up's.
set -euo pipefail
root=${1:?usage: road_shape.sh PGROOT PROGRAM [args...]}
shift
[ $# -ge 1 ] || { echo "usage: road_shape.sh PGROOT PROGRAM [args...]" >&2; exit 2; }
here=$(cd "$(dirname "$0")/.." && pwd)
[ -L "$root" ] && root=$(readlink -f "$root")
admin=$(bash "$here/scripts/pgcluster.sh" admin "$root" postgres)
log=$root/postgres.log
reset() {
  psql "$admin" -X -q -c "alter system reset log_statement" -c "select pg_reload_conf()" >/dev/null || true
}
trap reset EXIT
psql "$admin" -X -q -c "alter system set log_statement = 'all'" -c "select pg_reload_conf()" >/dev/null
sleep 1
from=$(stat -c %s "$log")
"$@" >&2 || echo "road_shape: the program failed" >&2
reset
trap - EXIT
tail -c +"$((from + 1))" "$log" | awk '
  # "<date> <time> <zone> [pid] LOG:  statement: <text>" or
  # "... LOG:  execute <name>: <text>"
  match($0, /\[[0-9]+\] LOG:  (statement|execute [^:]*): /) {
    head = substr($0, RSTART, RLENGTH)
    pid = substr(head, 2, index(head, "]") - 2)
    text = tolower(substr($0, RSTART + RLENGTH))
    sub(/^[ \t(]+/, "", text)
    split(text, w, /[ \t;(]+/)
    word = w[1]
    if (!(pid in order)) { order[pid] = ++pids; byorder[pids] = pid }
    if (word == "begin" || word == "start") { open[pid] = 1; s[pid] = 0; m[pid] = 0; next }
    if (word == "savepoint" || word == "release" || (word == "rollback" && w[2] == "to")) next
    if (word == "commit" || word == "end" || word == "rollback") {
      if (open[pid]) shapes[pid] = shapes[pid] " " s[pid] "s" m[pid] "w"
      open[pid] = 0
      next
    }
    sel = (word == "select" || word == "with" || word == "show" || word == "fetch")
    if (!open[pid]) { shapes[pid] = shapes[pid] " " (sel ? "1s0w" : "0s1w"); next }
    if (sel) s[pid]++; else m[pid]++
  }
  END {
    for (i = 1; i <= pids; i++) printf "session %s:%s\n", byorder[i], shapes[byorder[i]]
  }'
