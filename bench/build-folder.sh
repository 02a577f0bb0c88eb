# Sourced by the bench runners, with the runner's arguments: sets `repo`, and `build` from a first
# argument that is not an option (default: build), absolute and configured; `build_given` is 1 when
# that argument named it, for the runner to shift it away.
repo=$(cd "$(dirname "$0")/.." && pwd)
build=build
build_given=0
case "${1-}" in
  ''|-*) ;;
  *) build=$1; build_given=1 ;;
esac
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
