#!/usr/bin/env bash
# The Windows check: the static libraries for Windows (scripts/windows-deps.sh, cached
# outside the tree), kestova-live.exe and the Windows unit tests (scripts/windows-build.sh),
# the Qt-free platform layer, the WASAPI sound input and their tests, all cross-built with
# mingw-w64 with warnings as errors, and the installers (./package-windows); then the tests
# under Wine inside private test hosts (harness/sandbox.sh: own network namespace, loopback
# and two test LAN addresses, no display; for the sound, its own PulseAudio server with a
# null sink, and once none), and the whole program, its update check and its installers
# under Wine, each on a test host with a display of its own (wine_checks.sh; they use the ci
# build's console tool, KESTOVA_LINUX_BUILD).
#
#   tests/windows/check.sh [--prepare] [build folder]   (default: build-win in the source tree)
#
# --prepare builds, packages and boots the Wine prefix only; the next run finds all done.
# The Wine prefix lives in the build folder; its first boot runs beside the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
prepare=""
if [ "${1:-}" = --prepare ]; then
  prepare=1
  shift
fi
build=${1:-$root/build-win}
mkdir -p "$build"
build=$(cd "$build" && pwd)
sandbox=$root/tests/harness/sandbox.sh
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
start=$(date +%s%N)
elapsed() {
  local ms=$((($(date +%s%N) - ${1:-$start}) / 1000000))
  printf '%d.%d s' $((ms / 1000)) $((ms % 1000 / 100))
}

for tool in x86_64-w64-mingw32-g++-posix "$wine" "$wineserver"; do
  command -v "$tool" >/dev/null ||
    { echo "windows check: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
booted=$WINEPREFIX/.kestova-booted
boot_log=$build/wineboot.log
boot_pid=""
"$wineserver" -k 2>/dev/null || true  # a server left by an interrupted run
if [ ! -f "$booted" ]; then
  echo "== windows: booting the Wine prefix $WINEPREFIX (in the background)"
  rm -rf "$WINEPREFIX" "$boot_log"
  # wineserver -w: the next run must start its own server inside its own namespace.
  "$sandbox" -- bash -c "'$wine' wineboot --init && '$wineserver' -w && touch '$booted'" \
    >"$boot_log" 2>&1 &
  boot_pid=$!
fi

echo "== windows: static libraries (scripts/windows-deps.sh)"
t=$(date +%s%N)
KESTOVA_DEPS_JOBS=${KESTOVA_DEPS_JOBS:-${KESTOVA_JOBS:-8}} "$root/scripts/windows-deps.sh" >/dev/null
echo "   ready in $(elapsed "$t")"

echo "== windows: kestova-live.exe and the unit tests (warnings are errors)"
t=$(date +%s%N)
exe=$("$root/scripts/windows-build.sh" --tests "$build/program" | tail -n 1)
echo "   $exe built in $(elapsed "$t")"

echo "== windows: platform layer cross build (mingw-w64, warnings are errors)"
t=$(date +%s%N)
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root/tests/windows" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >"$build/configure.log" ||
    { cat "$build/configure.log"; exit 1; }
fi
cmake --build "$build" -j "${KESTOVA_JOBS:-6}"
echo "   built in $(elapsed "$t")"

echo "== windows: installers (./package-windows)"
t=$(date +%s%N)
"$root/tests/windows/wine_checks.sh" --package "$build" "$exe"
echo "   made in $(elapsed "$t")"

if [ -n "$boot_pid" ]; then
  set +e
  wait "$boot_pid"
  rc=$?
  set -e
  if [ "$rc" -eq 77 ]; then
    echo "windows check: skipped: the private test host needs root and iproute2" >&2
    exit 77
  fi
  if [ "$rc" -ne 0 ] || [ ! -f "$booted" ]; then
    echo "windows check: the Wine prefix did not boot:" >&2
    cat "$boot_log" >&2
    exit 1
  fi
  echo "   Wine prefix booted by $(elapsed)"
fi
[ -z "$prepare" ] || exit 0

echo "== windows: platform tests under Wine (private network namespace)"
# lan0 is up with two addresses; lan1 is down and must not be listed.
addresses="10.77.0.2 10.77.0.3"
set +e
"$sandbox" --addr 10.77.0.2/24 --addr 10.77.0.3/24 -- env KESTOVA_EXPECT_ADDRESSES="$addresses" \
  bash -c "ip link add lan1 type veth peer name lan1peer && ip addr add 10.77.9.2/24 dev lan1 &&
    '$wine' '$build/platform_win_tests.exe'; rc=\$?; '$wineserver' -k; '$wineserver' -w; exit \$rc"
rc=$?

echo "== windows: WASAPI loopback under Wine, on the test host's PulseAudio null sink and without one"
"$sandbox" --pulse -- bash -c "'$wine' '$build/sound_input_win_tests.exe'; rc=\$?; '$wineserver' -k;
  '$wineserver' -w; exit \$rc"
sound_rc=$?
"$sandbox" -- env KESTOVA_NO_SOUND_SERVER=1 bash -c "'$wine' '$build/sound_input_win_tests.exe';
  rc=\$?; '$wineserver' -k; '$wineserver' -w; exit \$rc"
no_sound_rc=$?
set -e
[ "$rc" -ne 0 ] || [ "$sound_rc" -eq 0 ] || rc=$sound_rc
[ "$rc" -ne 0 ] || [ "$no_sound_rc" -eq 0 ] || rc=$no_sound_rc
echo "   platform and sound tests finished at $(elapsed) (exit $rc)"

echo "== windows: unit tests under Wine (private network namespace, offscreen Qt)"
t=$(date +%s%N)
set +e
"$sandbox" -- env WINEPREFIX="$WINEPREFIX" bash -c "ctest --test-dir '$build/program' \
  -L windows -j '${KESTOVA_JOBS:-6}' --output-on-failure; rc=\$?; '$wineserver' -k;
  '$wineserver' -w; exit \$rc"
unit_rc=$?
set -e
echo "   unit tests finished in $(elapsed "$t") (exit $unit_rc)"
[ "$rc" -ne 0 ] || rc=$unit_rc

# The whole program, the update check and the installers, each on a test host with a display.
t=$(date +%s%N)
wine_rc=0
"$root/tests/windows/wine_checks.sh" "$build" "$exe" || wine_rc=$?
echo "   checks of the whole program finished in $(elapsed "$t") (exit $wine_rc)"
[ "$rc" -ne 0 ] || rc=$wine_rc
echo "   windows check finished in $(elapsed) (exit $rc)"
exit "$rc"
