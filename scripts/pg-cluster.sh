#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the data-source tests.
#
#   eval "$(scripts/pg-cluster.sh start)"   # prints the export lines below
#   scripts/pg-cluster.sh stop "$DKSRV_PG_DIR"
#
# The cluster lives in a fresh temporary folder, listens on a free TCP port of
# 127.0.0.1 and on a socket in its own folder, and runs as the postgres user
# (the tests run as root, which PostgreSQL refuses). It holds one database,
# "dksrv_test", owned by the role "dksrv" whose password contains ';' and '}'
# so the tests exercise the quoting of connection strings. The ODBC data
# source "dksrv_test" is written to an odbc.ini of its own (ODBCINI), beside
# the project's driver list (ODBCSYSINI).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

pgbin() {
  local d
  d=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)
  [ -n "$d" ] || { echo "pg-cluster: PostgreSQL server not installed" >&2; exit 1; }
  echo "$d"
}

as_postgres() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

free_port() {
  local p
  for _ in $(seq 1 200); do
    p=$(( (RANDOM % 20000) + 30000 ))
    if ! ss -Hltn "sport = :$p" | grep -q .; then echo "$p"; return; fi
  done
  echo "pg-cluster: no free port" >&2; exit 1
}

start() {
  local bin dir port pw
  bin=$(pgbin)
  dir=$(mktemp -d /tmp/dksrv-pg.XXXXXX)
  chmod 755 "$dir"
  mkdir -p "$dir/sock"
  [ "$(id -u)" -eq 0 ] && chown -R postgres:postgres "$dir"
  pw='dk;srv}pw'
  as_postgres "$bin/initdb" -D "$dir/data" -E UTF8 --locale=C.UTF-8 -U postgres \
    --auth-local=trust --auth-host=scram-sha-256 >"$dir/initdb.log" 2>&1
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    if as_postgres "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
        -o "-p $port -k $dir/sock -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=300" \
        start >/dev/null 2>&1; then
      break
    fi
    port=""
  done
  [ -n "$port" ] || { echo "pg-cluster: server did not start, see $dir/server.log" >&2; exit 1; }
  # The password goes on psql's standard input: a command line is every
  # local user's to read.
  as_postgres "$bin/psql" -q -h "$dir/sock" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 >/dev/null <<'SQL'
CREATE ROLE dksrv LOGIN CREATEDB PASSWORD 'dk;srv}pw';
CREATE DATABASE dksrv_test OWNER dksrv ENCODING 'UTF8' TEMPLATE template0;
SQL
  mkdir -p "$dir/odbc"
  cp "$top/scripts/odbc/odbcinst.ini" "$dir/odbc/odbcinst.ini"
  cat >"$dir/odbc/odbc.ini" <<INI
[dksrv_test]
Driver=PostgreSQL ANSI
Servername=127.0.0.1
Port=$port
Database=dksrv_test
INI
  chmod -R a+rX "$dir/odbc"
  echo "export DKSRV_PG_DIR='$dir'"
  echo "export DKSRV_PG_PORT='$port'"
  echo "export DKSRV_PG_SOCKET='$dir/sock'"
  echo "export DKSRV_PG_DSN='dksrv_test'"
  echo "export DKSRV_PG_DATABASE='dksrv_test'"
  echo "export DKSRV_PG_USER='dksrv'"
  echo "export DKSRV_PG_PASSWORD='$pw'"
  echo "export ODBCINI='$dir/odbc/odbc.ini'"
  echo "export ODBCSYSINI='$dir/odbc'"
}

stop() {
  local dir=${1:-${DKSRV_PG_DIR:-}}
  [ -n "$dir" ] && [ -d "$dir/data" ] || return 0
  as_postgres "$(pgbin)/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$dir"
}

case "${1:-}" in
  start) start ;;
  stop) stop "${2:-}" ;;
  *) echo "usage: $0 start | stop DIR" >&2; exit 2 ;;
esac
