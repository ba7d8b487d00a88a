#!/usr/bin/env bash
# A throwaway PostgreSQL 15 cluster with its own state folder and port.
#
#   devserver.sh init|start|stop|remove|status|template|fresh|demo|psql [args]
#
# VELK_PG_STATE  state folder (default: <repo>/.devserver)
# VELK_PG_PORT   port (default: 22400)
#
# The state folder holds pgdata/ (or a pointer to it), the superuser's
# generated password in "password" and a libpq password file "pgpass", both
# readable by their owner only. Nothing here prints the password.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
state=${VELK_PG_STATE:-$repo/.devserver}
port=${VELK_PG_PORT:-22400}
superuser=postgres

pgbin=$(ls -d /usr/lib/postgresql/15/bin 2>/dev/null || true)
[ -n "$pgbin" ] || { echo "PostgreSQL 15 server binaries not found (package postgresql-15)" >&2; exit 1; }

as_owner() {
  # initdb and pg_ctl refuse to run as root.
  if [ "$(id -u)" = 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

data_dir() {
  if [ -f "$state/pgdata.location" ]; then cat "$state/pgdata.location"; else echo "$state/pgdata"; fi
}

pick_data_dir() {
  # As root the cluster belongs to "postgres", which may not be able to reach
  # a folder below a private home; then the data lives under /var/tmp.
  local wanted="$state/pgdata"
  if [ "$(id -u)" = 0 ] && ! runuser -u postgres -- test -x "$state"; then
    local elsewhere
    elsewhere=$(mktemp -d /var/tmp/velk-pgdata.XXXXXX)
    chown postgres "$elsewhere"
    echo "$elsewhere/pgdata" > "$state/pgdata.location"
    echo "$elsewhere/pgdata"
  else
    echo "$wanted"
  fi
}

export PGPASSFILE="$state/pgpass"
psql_admin() {
  local db=$1; shift
  psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" -U "$superuser" -d "$db" "$@"
}

cmd_init() {
  if [ -f "$state/password" ] && [ -d "$(data_dir)" ]; then
    return 0
  fi
  mkdir -p "$state"
  chmod 755 "$state"
  local data
  data=$(pick_data_dir)
  rm -rf "$data"
  mkdir -p "$data"
  [ "$(id -u)" = 0 ] && chown postgres "$data"
  chmod 700 "$data"

  (umask 077; head -c 32 /dev/urandom | base64 | tr -d '/+=\n' | head -c 24 > "$state/password")
  (umask 077; printf '127.0.0.1:%s:*:%s:%s\n' "$port" "$superuser" "$(cat "$state/password")" > "$state/pgpass")

  local pwfile
  pwfile=$(mktemp)
  cp "$state/password" "$pwfile"
  [ "$(id -u)" = 0 ] && chown postgres "$pwfile"
  chmod 600 "$pwfile"
  as_owner "$pgbin/initdb" -D "$data" -U "$superuser" --pwfile="$pwfile" \
    --auth-host=scram-sha-256 --auth-local=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$state/initdb.log" 2>&1 \
    || { rm -f "$pwfile"; cat "$state/initdb.log" >&2; exit 1; }
  rm -f "$pwfile"

  as_owner tee -a "$data/postgresql.conf" >/dev/null <<CONF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = ''
timezone = 'Asia/Shanghai'
password_encryption = 'scram-sha-256'
max_connections = 200
fsync = off
synchronous_commit = off
full_page_writes = off
shared_buffers = 256MB
max_wal_size = 4GB
logging_collector = off
CONF
  as_owner tee "$data/pg_hba.conf" >/dev/null <<HBA
host all all 127.0.0.1/32 scram-sha-256
HBA
}

cmd_start() {
  cmd_init
  local data
  data=$(data_dir)
  if as_owner "$pgbin/pg_ctl" -D "$data" status >/dev/null 2>&1; then
    return 0
  fi
  local log="$data/server.log"
  as_owner "$pgbin/pg_ctl" -D "$data" -l "$log" -w -t 60 start >/dev/null \
    || { as_owner cat "$log" >&2 || true; exit 1; }
}

cmd_stop() {
  local data
  data=$(data_dir)
  [ -d "$data" ] || return 0
  as_owner "$pgbin/pg_ctl" -D "$data" -m fast -w stop >/dev/null 2>&1 || true
}

cmd_remove() {
  cmd_stop
  local data
  data=$(data_dir)
  if [ -f "$state/pgdata.location" ]; then rm -rf "$(dirname "$data")"; fi
  rm -rf "$state"
}

cmd_status() {
  local data
  data=$(data_dir)
  as_owner "$pgbin/pg_ctl" -D "$data" status
}

# Creates velk_template from the schema files if it is missing, or again with
# "template --force".
cmd_template() {
  local exists
  exists=$(psql_admin postgres -tAc "SELECT 1 FROM pg_database WHERE datname = 'velk_template'")
  if [ "$exists" = 1 ]; then
    [ "${1:-}" = --force ] || return 0
    psql_admin postgres -c "ALTER DATABASE velk_template IS_TEMPLATE false"
    psql_admin postgres -c "DROP DATABASE velk_template WITH (FORCE)"
  fi
  psql_admin postgres -c "CREATE DATABASE velk_template TEMPLATE template0 ENCODING 'UTF8'"
  local f
  for f in "$here"/sql/[0-9]*.sql; do
    psql_admin velk_template -f "$f" >/dev/null
  done
  psql_admin postgres -c "ALTER DATABASE velk_template IS_TEMPLATE true"
}

# A new cluster with the template, for a test run.
cmd_fresh() {
  cmd_remove
  cmd_start
  cmd_template
}

# The demonstration databases, made from the template when missing.
cmd_demo() {
  local db
  for db in velk_default velk_simulation; do
    local exists
    exists=$(psql_admin postgres -tAc "SELECT 1 FROM pg_database WHERE datname = '$db'")
    [ "$exists" = 1 ] && continue
    psql_admin postgres -c "CREATE DATABASE $db TEMPLATE velk_template"
    psql_admin "$db" -c "SELECT install_policies()" >/dev/null 2>&1 || true
    # A half-filled database would be skipped by the next run: drop it.
    if ! "$here/demo_data.sh" "$db"; then
      psql_admin postgres -c "DROP DATABASE $db WITH (FORCE)" || true
      echo "Could not fill $db with demonstration data." >&2
      exit 1
    fi
  done
}

cmd_psql() {
  psql -X -h 127.0.0.1 -p "$port" -U "$superuser" "$@"
}

case "${1:-}" in
  init) cmd_init ;;
  start) cmd_start ;;
  stop) cmd_stop ;;
  remove) cmd_remove ;;
  status) cmd_status ;;
  template) shift; cmd_template "$@" ;;
  fresh) cmd_fresh ;;
  demo) cmd_demo ;;
  psql) shift; cmd_psql "$@" ;;
  *) echo "usage: $0 init|start|stop|remove|status|template [--force]|fresh|demo|psql [args]" >&2; exit 2 ;;
esac
