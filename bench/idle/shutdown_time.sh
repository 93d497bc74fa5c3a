#!/usr/bin/env bash
# Time from SIGTERM to the program's end, idle and with a console streaming. Runs it on a
# private test host (own network, 1920x1080 Xvfb, PulseAudio null sink), sound on, 1080p.
#
#   bench/idle/shutdown_time.sh [build-dir] [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build-ci}" && pwd)
runs=${2:-5}

if [ "${KESTOVA_SHUTDOWN_INNER:-}" != 1 ]; then
  exec env KESTOVA_SHUTDOWN_INNER=1 "$here/tests/harness/sandbox.sh" --xvfb 1920x1080 --pulse -- \
    "$0" "$build" "$runs"
fi

. "$here/tests/e2e/common.sh"
work=$(mktemp -d /tmp/kestova-shutdown.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$build/kestova-live" "$work/"
fail() { echo "$*" >&2; exit 1; }

one_run() {  # $1: idle | streaming
  printf '[onvif]\nsID=4711\nnFrameRate=25\n[CaptureAudio]\nAudio=1\n[Update]\nHost=\n' >"$work/onvif.ini"
  "$work/kestova-live" >"$work/out.log" 2>&1 &
  local pid=$! console=""
  local id
  id=$(wait_window "选择视频分辨率") || fail "no resolution dialog"
  send_keys "$id" Return || fail "the dialog took no keys"
  wait_listening 37021 || fail "the console port does not listen"
  sleep 2
  if [ "$1" = streaming ]; then
    "$build/kestova-console" record 127.0.0.1 --seconds 30 --out "$work/rec.mkv" >/dev/null 2>&1 &
    console=$!
    sleep 3
  fi
  local t0 t1
  t0=$(date +%s%N)
  kill -TERM "$pid"
  wait "$pid" || true
  t1=$(date +%s%N)
  [ -n "$console" ] && { kill "$console" 2>/dev/null || true; wait "$console" 2>/dev/null || true; }
  echo $(((t1 - t0) / 1000000))
}

for mode in idle streaming; do
  times=()
  for _ in $(seq "$runs"); do times+=("$(one_run "$mode")"); done
  printf 'SIGTERM to exit, %s: %s ms\n' "$mode" "${times[*]}"
done
