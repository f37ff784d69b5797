#!/usr/bin/env bash
# Builds the server, lays out a server folder in ./server (program and its files)
# and starts it there in console mode with the embedded defaults (SQLite file
# database in that folder). Extra arguments go to `cmake --build`;
# DKSRV_NO_START=1 builds and installs without starting.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"

build="${BUILD_DIR:-$top/build/run}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDKSRV_TESTS=OFF >/dev/null
cmake --build "$build" "$@"
# Staged first, then each file renamed over the one in ./server: a program
# file is replaced, never written in place (scripts/install-files.sh).
rm -rf -- "$build/stage"
cmake --install "$build" --prefix "$build/stage" >/dev/null
"$top/scripts/install-files.sh" "$build/stage" "$top/server"

# DKSRV_NO_START=1: built and installed, not started (an upgrade of a
# service, whose steps go on as root in ./server).
[ "${DKSRV_NO_START:-}" = 1 ] && exit 0
cd "$top/server"
exec ./dksrv -r
