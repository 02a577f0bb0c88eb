#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the companion needs.
# Safe to run again: it only calls apt-get when a package is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config clang libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libnotify-dev
  libgtk-layer-shell-dev libboost1.81-dev libcurl4-openssl-dev nlohmann-json3-dev libssl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # running on a headless machine, and the end-to-end tests
  xvfb xauth xdotool x11-utils imagemagick dbus dunst procps psmisc
  python3 openssl coturn iproute2 ca-certificates
  # the call window's page test: headless Chromium driven by playwright-core (npm)
  chromium nodejs
  # the Debian package (CPack's DEB generator runs file and dpkg-shlibdeps, which comes with
  # build-essential) and the checks of its files
  file desktop-file-utils appstream lintian librsvg2-bin man-db
  # the call window on Wayland: GNOME's compositor headless with XWayland, its pointer over D-Bus;
  # sway with its screenshots (grim), and xhost to let the tests into sway's XWayland
  mutter xwayland python3-gi sway grim x11-xserver-utils
  # keys typed through sway's virtual keyboard, for the shortcuts that sway's own bindings give
  wtype
  # global shortcuts through the portal: the real frontend with a backend written in the tests
  # (GDBus from Python), and KDE's backend with its shortcut daemon
  xdg-desktop-portal gir1.2-glib-2.0 libglib2.0-bin
  xdg-desktop-portal-kde libkf5globalaccel-bin
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
# coturn's package enables a system service on some images; the tests start their own servers.
if command -v systemctl >/dev/null 2>&1; then
  "${sudo_cmd[@]}" systemctl disable --now coturn >/dev/null 2>&1 || true
fi
