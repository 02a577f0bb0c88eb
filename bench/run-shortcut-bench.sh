#!/bin/sh
# Builds what the shortcut benchmark needs in BUILD (default: build) and runs it: the app's test
# build on a private X display of e2e-run's, a push-to-talk press through the command line, the
# session bus and the app's own X11 grab:
#     bench/run-shortcut-bench.sh [BUILD] [shortcut-bench options, e.g. --presses 200 --json out.json]
set -eu
. "$(dirname "$0")/build-folder.sh"
if [ "$build_given" = 1 ]; then shift; fi
cmake --build "$build" -j"$(nproc)" --target palvony-test test_certificate >/dev/null
exec /usr/bin/python3 "$repo/bench/shortcuts/shortcut_bench.py" --build "$build" "$@"
