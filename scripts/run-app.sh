#!/usr/bin/env bash
# Runs the app (`make run`). On a machine without a display it starts a virtual X display and a
# D-Bus session of its own, says so, and saves a screenshot of the main window once its page has
# loaded, so a headless machine shows the app working. Ctrl-C ends everything it started.
#
#   scripts/run-app.sh build/palvony
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BINARY" >&2
  exit 2
fi
binary=$1
if [ ! -x "$binary" ]; then
  echo "run-app: no program at $binary (build it first: make run)" >&2
  exit 2
fi

if [ -n "${DISPLAY:-}" ]; then
  exec "$binary"
fi

for tool in Xvfb dbus-daemon xdotool import convert; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "run-app: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 2
  fi
done

work=$(mktemp -d /tmp/palvony-run.XXXXXX)
xvfb_pid='' bus_pid='' app_pid=''
cleanup() {
  # A second Ctrl-C (or timeout's signal to the whole group) must not cut the clean-up short.
  trap '' INT TERM HUP
  trap - EXIT
  for pid in $app_pid $bus_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $app_pid $bus_pid $xvfb_pid; do
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# A free display: Xvfb's own lock file (/tmp/.X<N>-lock) decides, so two runs never share one.
display=''
for number in $(seq 50 250); do
  [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] && continue
  Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 200); do
    kill -0 "$xvfb_pid" 2>/dev/null || break
    if [ "$(tr -d ' ' 2>/dev/null <"/tmp/.X$number-lock")" = "$xvfb_pid" ] && [ -S "/tmp/.X11-unix/X$number" ]; then
      display=":$number"
      break
    fi
    sleep 0.1
  done
  [ -n "$display" ] && break
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=''
done
if [ -z "$display" ]; then
  echo "run-app: could not start a virtual X display" >&2
  exit 1
fi
export DISPLAY=$display
# An X11 session, whatever the terminal's: the app grabs its shortcuts on this display.
export XDG_SESSION_TYPE=x11
unset WAYLAND_DISPLAY

# A private session bus (single instance and notifications use it); DISPLAY is in its
# environment so that services it starts can reach the display. It starts the notification
# server on demand and nothing else: with the system's service folders, the engine's first look
# at the desktop's settings would start xdg-desktop-portal and its document portal here.
mkdir "$work/services"
for service in /usr/share/dbus-1/services/org.knopwob.dunst.service; do
  if [ -f "$service" ]; then ln -s "$service" "$work/services/"; fi
done
cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$work/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile --nosyslog \
  --print-address=3 3>"$work/bus-address" >/dev/null 2>&1 &
bus_pid=$!
for _ in $(seq 100); do
  [ -s "$work/bus-address" ] && break
  sleep 0.1
done
if [ ! -s "$work/bus-address" ]; then
  echo "run-app: could not start a D-Bus session" >&2
  exit 1
fi
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus-address")
export DBUS_SESSION_BUS_ADDRESS NO_AT_BRIDGE=1

echo "No display found: running Palvony on the virtual X display $DISPLAY (Xvfb)."
"$binary" &
app_pid=$!

screenshot=$(cd "$(dirname "$binary")" && pwd)/palvony-main-window.png
shoot() {
  # The main window, once it is mapped, its page has loaded and the picture has stopped changing.
  local window='' previous='' current shot="$work/shot.png"
  for _ in $(seq 60); do
    kill -0 "$app_pid" 2>/dev/null || return 1
    window=$(xdotool search --onlyvisible --class '^Palvony$' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
    sleep 0.5
  done
  [ -n "$window" ] || return 1
  # Shots close together, so that a page with a ticking clock still gives two equal ones.
  for _ in $(seq 150); do
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.3
    import -display "$DISPLAY" -window "$window" "$shot" 2>/dev/null || continue
    # A one-colour page has not drawn yet. Its top is left out: as root the engine shows a bar
    # there about running without its sandbox.
    [ "$(convert "$shot" -gravity south -crop 100%x85%+0+0 +repage -format '%k' info: 2>/dev/null)" -gt 1 ] \
      2>/dev/null || { previous=''; continue; }
    current=$(convert "$shot" rgba:- 2>/dev/null | md5sum)
    if [ "$current" = "$previous" ]; then
      cp "$shot" "$screenshot"
      return 0
    fi
    previous=$current
  done
  return 1
}
if shoot; then
  echo "Screenshot of the main window: $screenshot"
else
  echo "run-app: no steady picture of the main window could be taken"
fi
echo "Palvony is running (process $app_pid). Press Ctrl-C to stop it."

status=0
wait "$app_pid" || status=$?
app_pid=''
exit "$status"
