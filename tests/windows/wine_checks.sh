#!/usr/bin/env bash
# The checks of the whole Windows program under Wine, each on a private test host of its own
# (harness/sandbox.sh --xvfb): end to end (wine_live.sh), the update check (wine_update.sh)
# and the installers (wine_installer.sh). Run by check.sh once the program is built.
#
#   wine_checks.sh --package WIN_BUILD EXE   makes the installers into WIN_BUILD/package
#                                            (./package-windows), unless they are up to date
#   wine_checks.sh WIN_BUILD EXE             runs the checks
#
# KESTOVA_LINUX_BUILD: the Linux build with kestova-console, kestova-check-recording and
# bench-scene (default build-ci in the source tree, which ./test builds first).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
package=""
if [ "${1:-}" = --package ]; then
  package=1
  shift
fi
win_build=$(realpath "$1")
exe=$(realpath "$2")
out=$win_build/package

if [ -n "$package" ]; then
  version=$(sed -n 's/^project(kestova_live VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
  setup=$out/kestova-live-$version-setup.exe
  if [ -f "$setup" ] && [ -z "$(find "$exe" "$root/package-windows" "$root/packaging/onvif.ini" \
    "$root/packaging/kestova-live.svg" "$root/packaging/windows" -newer "$setup")" ]; then
    echo "   installers up to date in $out"
  else
    "$root/package-windows" --exe "$exe" --out "$out"
  fi
  exit 0
fi

linux_build=${KESTOVA_LINUX_BUILD:-$root/build-ci}
for tool in kestova-console kestova-check-recording bench/bench-scene; do
  [ -x "$linux_build/$tool" ] || { echo "wine checks: no $linux_build/$tool (the ci build)" >&2; exit 1; }
done
sandbox=$root/tests/harness/sandbox.sh
rc=0
run() {
  local name=$1 t0=$SECONDS r=0
  shift
  echo "== windows: $name under Wine"
  "$@" || r=$?
  echo "   $name: exit $r after $((SECONDS - t0)) s"
  [ "$r" -eq 0 ] || [ "$rc" -ne 0 ] || rc=$r
}
run "end to end" "$sandbox" --xvfb 1920x1080 --addr 10.77.0.2/24 -- \
  "$here/wine_live.sh" "$win_build" "$linux_build" "$exe"
run "update check" "$sandbox" --xvfb 1920x1080 -- \
  "$here/wine_update.sh" "$win_build" "$linux_build" "$exe"
run "installers" "$sandbox" --xvfb 1920x1080 -- \
  "$here/wine_installer.sh" "$win_build" "$linux_build" "$exe" "$out"
exit "$rc"
