#!/bin/sh
# Runs a command on a private X display (Xvfb) and a private session bus that activates no
# service, and ends both afterwards. PALVONY_TEST_SCREEN sets the screen (default 1024x768x24).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
# -displayfd: the server picks a free display itself, so runs started at once never collide.
Xvfb -displayfd 3 -screen 0 "${PALVONY_TEST_SCREEN:-1024x768x24}" -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
tries=0
while [ ! -s "$work/display" ] && [ "$tries" -lt 200 ]; do
  sleep 0.05
  tries=$((tries + 1))
done
[ -s "$work/display" ] || { echo "run-on-private-session: Xvfb did not start" >&2; exit 2; }
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY NO_AT_BRIDGE=1
unset DBUS_SESSION_BUS_ADDRESS
# As root, dbus-run-session says it cannot raise its file limit; that is harmless.
set +e
dbus-run-session --config-file="$here/session-bus.conf" -- "$@"
status=$?
exit "$status"
