#!/usr/bin/env bash
# Builds the server and the tests with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test through CTest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"

build="${BUILD_DIR:-$top/build/test}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDKSRV_SANITIZE=ON -DDKSRV_TESTS=ON >/dev/null
cmake --build "$build"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
# The ODBC drivers keep a few bytes for the life of the process.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$top/scripts/lsan.supp}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# The data-source tests run against a throwaway PostgreSQL cluster of their own
# (DKSRV_PG_TESTS=0 skips it; those tests then skip themselves).
if [ "${DKSRV_PG_TESTS:-1}" != 0 ]; then
  eval "$("$top/scripts/pg-cluster.sh" start)"
  trap '"$top/scripts/pg-cluster.sh" stop "$DKSRV_PG_DIR"' EXIT
fi

cd "$build"
# shellcheck disable=SC2086
ctest --output-on-failure -j"$(nproc)" ${CTEST_ARGS:-}
