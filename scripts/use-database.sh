#!/usr/bin/env bash
# Switches the server folder between its two kinds of archive database.
#
#   scripts/use-database.sh postgresql   # a PostgreSQL database on this machine
#   scripts/use-database.sh sqlite       # back to the SQLite file main.mdb
#
# Run it as root while the server is stopped. For PostgreSQL it starts the
# machine's PostgreSQL cluster with Debian's own tools (it makes one when there
# is none), creates the role and the database "dokara" (the role gets a new
# random password at every run), describes the data source "dokara" in the
# system's data-source list /etc/odbc.ini (so nothing has to be exported
# before the server starts), turns off the communication log that Debian's
# driver list gives the PostgreSQL drivers, and writes the connection into
# the area SQL of the server's settings file. The server connects over TCP to
# 127.0.0.1 with that password, which Debian's cluster accepts whichever
# system user the server runs as.
#
# Environment (all optional):
#   DOKARA_SERVER_DIR  the server folder (default ./server, as scripts/run.sh lays it out)
#   DKSRV_REGISTRY     the settings file (default registry.reg in the server folder)
#   DOKARA_PG_CLUSTER  the cluster as VERSION/NAME (default: the first one of
#                      pg_lsclusters, else a new NEWEST_VERSION/main)
#   DOKARA_PG_NAME     the database, role and data source name (default dokara)
#   ODBCSYSINI         the folder of odbc.ini and odbcinst.ini (default /etc), as for unixODBC
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-}
server=${DOKARA_SERVER_DIR:-$top/server}
reg=${DKSRV_REGISTRY:-$server/registry.reg}
name=${DOKARA_PG_NAME:-dokara}
odbcdir=${ODBCSYSINI:-/etc}
sql_area='HKEY_LOCAL_MACHINE\SOFTWARE\Velkor\VELKORDKSERVER\3.0\SQL'

die() { echo "use-database: $*" >&2; exit 1; }

case "$kind" in
  postgresql | sqlite) ;;
  *) echo "usage: $0 postgresql | sqlite" >&2; exit 2 ;;
esac
[ -d "$server" ] || die "no server folder $server (scripts/run.sh lays it out)"
# The running server holds this lock; its settings are changed only while it is stopped.
if [ -e "$server/dksrv.lock" ] && ! flock -n "$server/dksrv.lock" true; then
  die "the server in $server is running: stop it first (key E)"
fi

# set_values FILE: sets the "name"=value lines read from stdin in the area SQL
# of the settings file (made when missing), leaving every other line as it is.
set_values() {
  local file=$1 values
  values=$(cat)
  [ -s "$file" ] || printf 'Windows Registry Editor Version 5.00\n\n' >"$file"
  VALUES="$values" AREA="[$sql_area]" awk '
    BEGIN {
      n = split(ENVIRON["VALUES"], lines, "\n")
      for (i = 1; i <= n; i++) { key = tolower(substr(lines[i], 1, index(lines[i], "=") - 1)); want[key] = lines[i]; order[i] = key }
      area = tolower(ENVIRON["AREA"])
    }
    function flush() { for (i = 1; i <= n; i++) if (!(order[i] in done)) { print want[order[i]]; done[order[i]] = 1 } }
    /^\[/ { if (inarea) flush(); inarea = (tolower($0) == area); if (inarea) seen = 1; print; next }
    inarea && /^"/ { key = tolower(substr($0, 1, index($0, "=") - 1)); if (key in want) { if (!(key in done)) print want[key]; done[key] = 1; next } }
    inarea && /^[[:space:]]*$/ { flush() }
    { print }
    END { if (inarea) flush(); if (!seen) { print ""; print ENVIRON["AREA"]; flush() } }
  ' "$file" >"$file.new"
  mv "$file.new" "$file"
}

# The default script names of each kind; a script of the operator's own stays.
scripts_for() {
  local stem old new
  for stem in Clear Init Fill; do
    if [ "$1" = postgresql ]; then old="MDB_$stem"; new="MSSQL65_$stem"; else old="MSSQL65_$stem"; new="MDB_$stem"; fi
    local value="\"SQL $(echo "$stem" | tr 'A-Z' 'a-z') script\""
    if [ ! -s "$reg" ] || ! grep -qi "^$value=" "$reg" || grep -qi "^$value=\"SQL\\\\\\\\$old.sql\"" "$reg"; then
      echo "$value=\"SQL\\\\$new.sql\""
    fi
  done
}

if [ "$kind" = sqlite ]; then
  { printf '"Use ODBC DSN"=dword:00000000\n"DB source name"="main.mdb"\n"DB type"="ACCESS"\n'
    printf '"DB user name"=""\n"DB user password"=""\n'
    scripts_for sqlite; } | set_values "$reg"
  echo "The server in $server uses the SQLite file main.mdb again (start it with: cd $server && ./dksrv -r)."
  exit 0
fi

[ "$(id -u)" -eq 0 ] || die "run as root: it starts PostgreSQL and writes $odbcdir/odbc.ini"
"$top/scripts/setup.sh"

# The cluster: Debian's own tools, as the postgresql-common package provides them.
cluster=${DOKARA_PG_CLUSTER:-}
if [ -z "$cluster" ]; then
  cluster=$(pg_lsclusters --no-header | awk 'NR == 1 { print $1 "/" $2 }')
fi
if [ -z "$cluster" ]; then
  cluster="$(ls /usr/lib/postgresql | sort -V | tail -n1)/main"
fi
version=${cluster%%/*}
cname=${cluster#*/}
if ! pg_lsclusters --no-header "$version" "$cname" >/dev/null 2>&1 ||
   [ -z "$(pg_lsclusters --no-header "$version" "$cname" 2>/dev/null)" ]; then
  pg_createcluster "$version" "$cname" >/dev/null
fi
if ! pg_lsclusters --no-header "$version" "$cname" | awk '{ exit ($4 == "online") ? 0 : 1 }'; then
  pg_ctlcluster "$version" "$cname" start
fi
port=$(pg_lsclusters --no-header "$version" "$cname" | awk '{ print $3 }')
echo "PostgreSQL cluster $version/$cname runs on port $port."

# The role and the database; the password is new at every run and goes only
# to the settings file (readable by root alone).
password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=' | head -c 20)
(cd / && runuser -u postgres -- psql -q -p "$port" -d postgres -v ON_ERROR_STOP=1 -v name="$name" -v pw="$password" <<'SQL' >/dev/null
SELECT format('CREATE ROLE %I LOGIN', :'name') WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = :'name') \gexec
SELECT format('ALTER ROLE %I PASSWORD %L', :'name', :'pw') \gexec
SELECT format('CREATE DATABASE %I OWNER %I ENCODING %L TEMPLATE template0', :'name', :'name', 'UTF8')
  WHERE NOT EXISTS (SELECT 1 FROM pg_database WHERE datname = :'name') \gexec
SQL
)

# The data source, in the one list unixODBC reads without any variable set.
mkdir -p "$odbcdir"
touch "$odbcdir/odbc.ini"
awk -v dsn="[$name]" '/^\[/ { skip = ($0 == dsn) } !skip { print }' "$odbcdir/odbc.ini" >"$odbcdir/odbc.ini.new"
cat >>"$odbcdir/odbc.ini.new" <<INI
[$name]
Description=Dokara archive
Driver=PostgreSQL ANSI
Servername=127.0.0.1
Port=$port
Database=$name
INI
mv "$odbcdir/odbc.ini.new" "$odbcdir/odbc.ini"
chmod 644 "$odbcdir/odbc.ini"
# Debian's driver list makes every program that uses the PostgreSQL driver
# write a communication log /tmp/psqlodbc_*.log; it is turned off.
if [ -f "$odbcdir/odbcinst.ini" ]; then
  awk '/^\[/ { pg = ($0 ~ /^\[PostgreSQL /) } pg && /^CommLog=1/ { $0 = "CommLog=0" } { print }' \
    "$odbcdir/odbcinst.ini" >"$odbcdir/odbcinst.ini.new"
  cat "$odbcdir/odbcinst.ini.new" >"$odbcdir/odbcinst.ini"
  rm -f "$odbcdir/odbcinst.ini.new"
fi

touch "$reg"
chmod 600 "$reg"
{ printf '"Use ODBC DSN"=dword:00000001\n"DB source name"="%s"\n"DB type"="PostgreSQL"\n' "$name"
  printf '"DB user name"="%s"\n"DB user password"="%s"\n' "$name" "$password"
  scripts_for postgresql; } | set_values "$reg"
echo "The server in $server uses the PostgreSQL database $name (start it with: cd $server && ./dksrv -r)."
