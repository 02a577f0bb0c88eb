#!/bin/sh
# Runs a command with a private stand-in for the system bus (DBUS_SYSTEM_BUS_ADDRESS) and a
# private session bus, neither of which activates any service, and ends both afterwards. (As
# root the daemon says it cannot raise its file limit; that is harmless and not shown.)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
dbus-daemon --config-file="$here/system-bus.conf" --nofork --nopidfile --nosyslog \
  --address="unix:path=$work/system_bus" --print-address=3 3>"$work/address" 2>/dev/null &
daemon=$!
trap 'kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true; rm -rf "$work"' EXIT
tries=0
while [ ! -s "$work/address" ] && [ "$tries" -lt 200 ]; do
  sleep 0.05
  tries=$((tries + 1))
done
[ -s "$work/address" ] || { echo "run-on-private-buses: dbus-daemon did not start" >&2; exit 2; }
DBUS_SYSTEM_BUS_ADDRESS=$(head -n 1 "$work/address")
export DBUS_SYSTEM_BUS_ADDRESS
unset DBUS_SESSION_BUS_ADDRESS XDG_SESSION_ID
set +e
dbus-run-session --config-file="$here/session-bus.conf" -- "$@"
status=$?
exit "$status"
