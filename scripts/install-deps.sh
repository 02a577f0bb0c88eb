#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the companion needs, on
# Debian 12 and Debian 13. Where a release names a package differently, the name is chosen by
# what the machine's archive offers. Safe to run again: when everything is installed it only asks
# dpkg, and calls apt-get only when a package is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config clang libclang-rt-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libnotify-dev
  libgtk-layer-shell-dev libcurl4-openssl-dev nlohmann-json3-dev libssl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # running on a headless machine, and the end-to-end tests
  xvfb xauth xdotool x11-utils imagemagick dbus dunst procps psmisc
  python3 openssl coturn iproute2 ca-certificates
  # the call window's page test: headless Chromium driven by playwright-core (npm, below)
  chromium nodejs
  # the Debian package (CPack's DEB generator runs file and dpkg-shlibdeps, which comes with
  # build-essential) and the checks of its files
  file desktop-file-utils appstream lintian librsvg2-bin man-db
  # the call window on Wayland: GNOME's compositor headless with XWayland, its pointer over D-Bus;
  # sway with its screenshots (grim), and xhost to let the tests into sway's XWayland
  mutter xwayland python3-gi sway grim x11-xserver-utils
  # keys typed through sway's virtual keyboard, for the shortcuts that sway's own bindings give;
  # strace, to see that the command line alone starts and loads nothing
  wtype strace
  # global shortcuts through the portal: the real frontend with a backend written in the tests
  # (GDBus from Python), and KDE's backend (its shortcut daemon is chosen below)
  xdg-desktop-portal gir1.2-glib-2.0 libglib2.0-bin
  xdg-desktop-portal-kde
)

# Packages named differently by the releases: each entry is "NAME[>=VERSION]|NAME..." in the
# order of preference; the first the archive offers (at that version) is taken.
alternatives=(
  # Boost 1.81 or later: Debian 13's default Boost, or Debian 12's 1.81 beside its default 1.74
  "libboost-dev>=1.81|libboost1.81-dev"
  # KDE's global shortcut daemon: Plasma 6's kglobalacceld, or Plasma 5's kglobalaccel5
  "kglobalacceld|libkf5globalaccel-bin"
)

# The installed versions of every package named above, asked of dpkg once.
declare -A installed=()
names=("${packages[@]}")
for entry in "${alternatives[@]}"; do
  IFS='|' read -ra choices <<<"$entry"
  for choice in "${choices[@]}"; do names+=("${choice%%>=*}"); done
done
while read -r name status version; do
  [ "$status" = "installed" ] && installed[$name]=$version
done < <(dpkg-query -W -f='${Package} ${db:Status-Status} ${Version}\n' "${names[@]}" 2>/dev/null || true)

installed_version() { echo "${installed[$1]:-}"; }

# Whether VERSION satisfies the optional ">=MIN" of an alternative.
satisfies() {
  local version=$1 min=$2
  [ -n "$version" ] && { [ -z "$min" ] || dpkg --compare-versions "$version" ge "$min"; }
}

# The alternative of ENTRY that is installed already, if any.
installed_alternative() {
  local choice name min
  IFS='|' read -ra choices <<<"$1"
  for choice in "${choices[@]}"; do
    name=${choice%%>=*}
    min=""; [ "$name" = "$choice" ] || min=${choice#*>=}
    if satisfies "$(installed_version "$name")" "$min"; then
      echo "$name"
      return 0
    fi
  done
  return 1
}

# The first alternative of ENTRY whose candidate in the archive satisfies it.
offered_alternative() {
  local choice name min candidate
  IFS='|' read -ra choices <<<"$1"
  for choice in "${choices[@]}"; do
    name=${choice%%>=*}
    min=""; [ "$name" = "$choice" ] || min=${choice#*>=}
    candidate=$(apt-cache policy "$name" 2>/dev/null | awk '/Candidate:/ { print $2 }')
    if [ "$candidate" != "(none)" ] && satisfies "$candidate" "$min"; then
      echo "$name"
      return 0
    fi
  done
  echo "None of $1 is in the package archive" >&2
  return 1
}

missing=()
for package in "${packages[@]}"; do
  [ -n "$(installed_version "$package")" ] || missing+=("$package")
done
unresolved=()
for entry in "${alternatives[@]}"; do
  installed_alternative "$entry" >/dev/null || unresolved+=("$entry")
done
# Debian's own nodejs comes without npm (Node.js builds from elsewhere bundle it).
need_npm=0
command -v npm >/dev/null 2>&1 || need_npm=1

if [ ${#missing[@]} -eq 0 ] && [ ${#unresolved[@]} -eq 0 ] && [ $need_npm -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q >/dev/null
for entry in "${unresolved[@]}"; do
  missing+=("$(offered_alternative "$entry")")
done
[ $need_npm -eq 0 ] || missing+=(npm)

echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
# coturn's package enables a system service on some images; the tests start their own servers.
if command -v systemctl >/dev/null 2>&1; then
  "${sudo_cmd[@]}" systemctl disable --now coturn >/dev/null 2>&1 || true
fi
