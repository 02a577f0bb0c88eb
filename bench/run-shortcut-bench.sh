#!/bin/sh
# Builds what the shortcut benchmark needs in BUILD (default: build) and runs it: the app's test
# build on a private X display of e2e-run's, a push-to-talk press through the command line, the
# session bus and the app's own X11 grab:
#     bench/run-shortcut-bench.sh [BUILD] [shortcut-bench options, e.g. --presses 200 --json out.json]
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
cmake --build "$build" -j"$(nproc)" --target palvony-test test_certificate >/dev/null
exec /usr/bin/python3 "$repo/bench/shortcuts/shortcut_bench.py" --build "$build" "$@"
