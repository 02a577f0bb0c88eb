#!/bin/sh
# Builds what the shell benchmark needs in BUILD (default: build) and runs it: the app's test build
# against a bare Chromium window on the same page, under private X displays of e2e-run's:
#     bench/run-shell-bench.sh [BUILD] [shell-bench options, e.g. --rounds 5 --webkit --json out.json]
# Run it on a machine with no other Chromium or WebKit program running: they share the engine's
# pages and lower its PSS (the table's "PSS alone" does not depend on them; it needs root).
set -eu
. "$(dirname "$0")/build-folder.sh"
if [ "$build_given" = 1 ]; then shift; fi
cmake --build "$build" -j"$(nproc)" --target palvony-test shell-bench-bare shell-bench-memory test_certificate >/dev/null
exec /usr/bin/python3 "$repo/bench/shell/shell_bench.py" --build "$build" "$@"
