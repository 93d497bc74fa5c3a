#!/usr/bin/env bash
# Soak run (by hand, not part of ./test): kestova-live streams for a long time to a console
# that reconnects every 20 s. Prints the program's resident size at the start and the end
# (and every few connections), and checks that every connection's stream begins with a key
# frame and that the program keeps streaming.
#
#   tests/e2e/soak.sh [BUILD_DIR]          (default build-ci; 10 minutes)
#   SOAK_SECONDS=120 tests/e2e/soak.sh     (a shorter run)
#
# It makes its own private test host (sandbox.sh --xvfb 1920x1080 --pulse); needs root.
set -euo pipefail

src=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "${KESTOVA_SOAK_INSIDE:-}" ]; then
  build=$(cd "${1:-$src/build-ci}" && pwd)
  exec env KESTOVA_SOAK_INSIDE=1 "$src/tests/harness/sandbox.sh" --xvfb 1920x1080 --pulse -- \
    "$0" "$build"
fi
build=$1
seconds=${SOAK_SECONDS:-600}
period=20
record_seconds=18
work=$(mktemp -d /tmp/kestova-soak.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
unset QT_QPA_PLATFORM
export LSAN_OPTIONS="suppressions=$src/tests/app/lsan.supp"

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

"$build/bench/bench-scene" >"$work/scene.log" 2>&1 &
pids+=($!)
ffmpeg -nostdin -loglevel error -re -f lavfi \
  -i "sine=frequency=1000:sample_rate=48000:duration=$((seconds + 60))" -f pulse tone \
  >"$work/tone.log" 2>&1 &
pids+=($!)

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
. "$src/tests/e2e/common.sh"
start_copy live 1080
program=$program_pid

connections=$((seconds / period))
failures=0
start_rss=""
echo "soak: $connections connections of ${record_seconds} s, one every ${period} s"
for i in $(seq "$connections"); do
  out="$work/c$i"
  if ! "$build/kestova-console" record 127.0.0.1 --seconds "$record_seconds" --out "$out.mkv" \
    --h264 "$out.h264" >"$out.summary" 2>&1; then
    echo "connection $i: FAILED"
    cat "$out.summary"
    failures=$((failures + 1))
  fi
  wire=$("$build/kestova-check-recording" --h264 "$out.h264" | head -n 1) || {
    failures=$((failures + 1))
    wire="$wire (FAILED)"
  }
  kill -0 "$program" 2>/dev/null || { echo "FAILED: the program has ended" >&2; exit 1; }
  rss=$(rss_kib "$program")
  [ -n "$start_rss" ] || start_rss=$rss
  printf 'connection %d: %s; %s; resident %d KiB\n' "$i" \
    "$(grep '^video:' "$out.summary" || echo 'no video')" "$wire" "$rss"
  rm -f "$out.mkv" "$out.h264"
  sleep $((period - record_seconds))
done
end_rss=$(rss_kib "$program")
echo "resident size: $start_rss KiB after the first connection, $end_rss KiB at the end"
kill -TERM "$program"
wait "$program" || true
if [ "$failures" -ne 0 ]; then
  echo "soak: $failures failed checks" >&2
  exit 1
fi
echo "soak passed"
