#!/bin/sh
# Builds what the shell benchmark needs in BUILD (default: build) and runs it: the app's test build
# against a bare Chromium window on the same page, under private X displays of e2e-run's:
#     bench/run-shell-bench.sh [BUILD] [shell-bench options, e.g. --rounds 5 --webkit --json out.json]
# Run it on a machine with no other Chromium or WebKit program running: they share the engine's
# pages and lower its PSS (the table's "PSS alone" does not depend on them; it needs root).
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
build=build
case "${1-}" in
  ''|-*) ;;
  *) build=$1; shift ;;
esac
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target palvony-test shell-bench-bare shell-bench-memory test_certificate >/dev/null
exec /usr/bin/python3 "$repo/bench/shell/shell_bench.py" --build "$build" "$@"
