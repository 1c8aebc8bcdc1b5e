#!/usr/bin/env bash
# A private PostgreSQL 15 cluster for the tests and `make run`.
#
#   pgcluster.sh start ROOT   initdb (once) into ROOT/data, start it on a Unix
#                             socket in ROOT/sock, create the database "qz" and
#                             the archive database "qzarch" and load db/ into
#                             each; prints the libpq connection string of "qz"
#                             (the archive's differs only in dbname=qzarch)
#   pgcluster.sh stop ROOT    stop it
#   pgcluster.sh reload ROOT  drop both databases and load db/ again
#
# When run as root the cluster belongs to the unprivileged user "qzpg".
set -euo pipefail

cmd=${1:?usage: pgcluster.sh start|stop|reload ROOT}
root=${2:?usage: pgcluster.sh start|stop|reload ROOT}
here=$(cd "$(dirname "$0")/.." && pwd)
PGBIN=${PGBIN:-/usr/lib/postgresql/15/bin}
DBNAME=qz
ARCHIVE_DBNAME=qzarch
DBUSER=qz

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u qzpg -- "$@"
  else
    "$@"
  fi
}

ensure_owner() {
  if [ "$(id -u)" -eq 0 ] && ! id qzpg >/dev/null 2>&1; then
    useradd --system --no-create-home --shell /usr/sbin/nologin qzpg
  fi
}

dsn() { echo "host=$root/sock port=5432 dbname=${1:-$DBNAME} user=$DBUSER"; }

# Creates database $1 and loads db/ into it.
create_db() {
  local files=()
  psql "$admin" -X -q -c "create database $1 owner $DBUSER encoding 'UTF8' template template0"
  while IFS= read -r f; do files+=("$f"); done < <(find "$here/db" -name '*.sql' | sort)
  for f in "${files[@]}"; do
    psql "$(dsn "$1")" -v ON_ERROR_STOP=1 -q -X -f "$f" >/dev/null
  done
}

case "$cmd" in
  start)
    ensure_owner
    mkdir -p "$root"
    chmod 0755 "$root"
    if [ "$(id -u)" -eq 0 ]; then chown qzpg "$root"; fi
    if [ ! -f "$root/data/PG_VERSION" ]; then
      as_owner mkdir -p "$root/data" "$root/sock"
      as_owner "$PGBIN/initdb" -D "$root/data" -A trust -U postgres -E UTF8 --locale=C >/dev/null
      cat >> "$root/data/postgresql.conf" <<CONF
listen_addresses = ''
unix_socket_directories = '$root/sock'
port = 5432
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 300
shared_buffers = 128MB
CONF
      if [ "$(id -u)" -eq 0 ]; then chown qzpg "$root/data/postgresql.conf"; fi
    fi
    if ! as_owner "$PGBIN/pg_ctl" -D "$root/data" status >/dev/null 2>&1; then
      as_owner "$PGBIN/pg_ctl" -D "$root/data" -l "$root/postgres.log" -w -t 60 start >/dev/null
    fi
    admin="host=$root/sock port=5432 dbname=postgres user=postgres"
    if ! psql "$admin" -X -tAc "select 1 from pg_roles where rolname='$DBUSER'" | grep -q 1; then
      psql "$admin" -X -q -c "create role $DBUSER login superuser"
    fi
    for db in "$DBNAME" "$ARCHIVE_DBNAME"; do
      if ! psql "$admin" -X -tAc "select 1 from pg_database where datname='$db'" | grep -q 1; then
        create_db "$db"
      fi
    done
    dsn
    ;;
  reload)
    admin="host=$root/sock port=5432 dbname=postgres user=postgres"
    for db in "$DBNAME" "$ARCHIVE_DBNAME"; do
      psql "$admin" -X -q -c "set client_min_messages = warning" -c "drop database if exists $db with (force)"
      create_db "$db"
    done
    dsn
    ;;
  stop)
    if [ -f "$root/data/PG_VERSION" ]; then
      as_owner "$PGBIN/pg_ctl" -D "$root/data" -m fast -w stop >/dev/null 2>&1 || true
    fi
    ;;
  *)
    echo "usage: pgcluster.sh start|stop|reload ROOT" >&2; exit 2 ;;
esac
