#!/usr/bin/env bash
# Switches the server folder between its two kinds of archive database.
#
#   scripts/use-database.sh postgresql   # a PostgreSQL database on this machine
#   scripts/use-database.sh sqlite       # back to the SQLite file main.mdb
#
# Run it as root while the server is stopped. For PostgreSQL it starts the
# machine's PostgreSQL cluster with Debian's own tools (it makes one when there
# is none), creates the role and the database "dokara" when they are missing
# (the role's password is the one the settings file already holds for it;
# only a new role without one gets a new random password), describes the data source "dokara" in the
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
#   DOKARA_PG_PASSWORD the role's password, when the settings file does not hold
#                      it (a role that another server folder already uses)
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
  # The file holds the database password: what is written is for its owner alone.
  umask 077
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
  chmod 600 "$file.new"
  mv "$file.new" "$file"
}

# sql_value NAME: the text value NAME of the area SQL in the settings file,
# unescaped ("" when missing).
sql_value() {
  [ -f "$reg" ] || return 0
  NAME="\"$1\"" AREA="[$sql_area]" awk '
    BEGIN { area = tolower(ENVIRON["AREA"]); name = tolower(ENVIRON["NAME"]) }
    { sub(/\r$/, "") }
    /^\[/ { inarea = (tolower($0) == area); next }
    inarea && tolower(substr($0, 1, length(name) + 2)) == name "=\"" {
      v = substr($0, length(name) + 3); sub(/"[[:space:]]*$/, "", v)
      out = ""
      for (i = 1; i <= length(v); i++) { c = substr(v, i, 1); if (c == "\\") { i++; c = substr(v, i, 1) } out = out c }
      value = out
    }
    END { printf "%s", value }
  ' "$reg"
}

# reg_text TEXT: TEXT as a quoted value of the settings file.
reg_text() {
  local t=${1//\\/\\\\}
  printf '"%s"' "${t//\"/\\\"}"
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
  # The role's name and password stay (the file ignores them): a switch back
  # to PostgreSQL finds the role's password there.
  { printf '"Use ODBC DSN"=dword:00000000\n"DB source name"="main.mdb"\n"DB type"="ACCESS"\n'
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

# The role and the database. The role's password is the one the settings file
# holds for it (a restored file, a second run, a switch back from SQLite), so
# a run never locks out a server that already connects with it; a new role
# without one gets a new random password. It goes only to the settings file
# (readable by its owner alone).
password=${DOKARA_PG_PASSWORD:-}
if [ -z "$password" ] && [ "$(sql_value 'DB user name')" = "$name" ]; then
  password=$(sql_value 'DB user password')
fi
psql_admin() { (cd / && runuser -u postgres -- psql -q -p "$port" -d postgres -v ON_ERROR_STOP=1 "$@"); }
role_exists=$(psql_admin -tA -v name="$name" <<'SQL'
SELECT count(*) FROM pg_roles WHERE rolname = :'name'
SQL
)
database_exists=$(psql_admin -tA -v name="$name" <<'SQL'
SELECT count(*) FROM pg_database WHERE datname = :'name'
SQL
)
if [ -z "$password" ]; then
  if [ "$role_exists" != 0 ]; then
    die "the role $name exists already (another server folder's archive?) and $reg holds no password for it.
Give this folder an archive of its own (DOKARA_PG_NAME=<another name>), or give the role's password
(DOKARA_PG_PASSWORD=..., as the other folder's registry.reg holds it) to share that archive."
  fi
  password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=' | head -c 20)
fi
# The password reaches psql on its standard input (a \set line), never on a
# command line, which every local user can read (ps, /proc/*/cmdline).
# printf is the shell's own: it starts no process.
psql_text() {
  local t=${1//\\/\\\\}
  printf "'%s'" "${t//\'/\\\'}"
}
{ printf '\\set pw %s\n' "$(psql_text "$password")"
  cat <<'SQL'
SELECT format('CREATE ROLE %I LOGIN', :'name') WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = :'name') \gexec
SELECT format('ALTER ROLE %I PASSWORD %L', :'name', :'pw') \gexec
SELECT format('CREATE DATABASE %I OWNER %I ENCODING %L TEMPLATE template0', :'name', :'name', 'UTF8')
  WHERE NOT EXISTS (SELECT 1 FROM pg_database WHERE datname = :'name') \gexec
SQL
} | psql_admin -v name="$name" >/dev/null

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

{ printf '"Use ODBC DSN"=dword:00000001\n"DB source name"="%s"\n"DB type"="PostgreSQL"\n' "$name"
  printf '"DB user name"=%s\n"DB user password"=%s\n' "$(reg_text "$name")" "$(reg_text "$password")"
  scripts_for postgresql; } | set_values "$reg"
echo "The server in $server uses the PostgreSQL database $name (start it with: cd $server && ./dksrv -r)."
# The server fills a new database at its first start with an Administrator
# whose password is empty, reachable from every address.
if [ "$database_exists" = 0 ]; then
  echo "The database $name is new and empty. Unless you restore a dump into it, the first start fills it"
  echo "with an Administrator whose password is empty: set \"Administrator password\" (area Security)"
  echo "in $reg before that start."
fi
