#!/usr/bin/env bash
# Builds the server, the tests and the benchmarks with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test through CTest; then builds the
# tests of shared state (the thread registry, caches and key locks, the database pool, sessions and
# dispatchers, the right checks, the full-text index, the indexing thread, the trash cleaner, the ini files) with ThreadSanitizer in a second build folder
# (TSAN_BUILD_DIR, default <build>-tsan) and runs them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"

# Both stages always run, so one failure does not hide the other's; the
# script fails at the end when either did.
status=0

# The benchmarks are built too, compiled and linked but not run, so that
# none rots unseen. A target that fails to build stops neither the others
# (-k 0) nor the tests of what did build; the script then fails at the end.
build="${BUILD_DIR:-$top/build/test}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDKSRV_SANITIZE=ON -DDKSRV_TESTS=ON \
  -DDKSRV_BENCH=ON >/dev/null
cmake --build "$build" -- -k 0 || status=1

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

# shellcheck disable=SC2086
(cd "$build" && ctest --output-on-failure -j"$(nproc)" ${CTEST_ARGS:-}) || status=1

tsan="${TSAN_BUILD_DIR:-$build-tsan}"
cmake -S "$top" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDKSRV_TSAN=ON -DDKSRV_TESTS=ON >/dev/null
cmake --build "$tsan" --target test_platform test_base test_cache test_db test_session test_store test_text test_background
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$top/scripts/tsan.supp}"
# shellcheck disable=SC2086
(cd "$tsan" && ctest --output-on-failure -j"$(nproc)" ${CTEST_ARGS:-}) || status=1
exit $status
