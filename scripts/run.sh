#!/usr/bin/env bash
# Builds the server, lays out a server folder in ./server (program and its files)
# and starts it there in console mode with the embedded defaults (SQLite file
# database in that folder). Extra arguments go to `cmake --build`.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"

build="${BUILD_DIR:-$top/build/run}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDKSRV_TESTS=OFF >/dev/null
cmake --build "$build" "$@"
cmake --install "$build" --prefix "$top/server" >/dev/null

cd "$top/server"
exec ./dksrv -r
