#!/usr/bin/env bash
# Time from SIGTERM to the program's end, idle and with a console streaming. Runs it on a
# private test host (own network, 1920x1080 Xvfb, PulseAudio null sink), sound on, 1080p.
#
#   bench/idle/shutdown_time.sh [build-dir] [runs]
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$src/build-ci}" && pwd)
runs=${2:-5}

. "$src/tests/harness/test_host.sh"
rerun_on_test_host --xvfb 1920x1080 --pulse -- "$0" "$build" "$runs"

work=$(mktemp -d /tmp/kestova-shutdown.XXXXXX)
. "$src/tests/e2e/common.sh"
whole_program_host

one_run() {  # $1: idle | streaming
  local console="" t0 t1
  start_copy "$1" 1080
  sleep 2
  if [ "$1" = streaming ]; then
    "$build/kestova-console" record 127.0.0.1 --seconds 30 --out "$work/rec.mkv" >/dev/null 2>&1 &
    console=$!
    sleep 3
  fi
  t0=$(date +%s%N)
  kill -TERM "$program_pid"
  wait "$program_pid" || true
  t1=$(date +%s%N)
  [ -n "$console" ] && { kill "$console" 2>/dev/null || true; wait "$console" 2>/dev/null || true; }
  echo $(((t1 - t0) / 1000000))
}

for mode in idle streaming; do
  times=()
  for _ in $(seq "$runs"); do times+=("$(one_run "$mode")"); done
  printf 'SIGTERM to exit, %s: %s ms\n' "$mode" "${times[*]}"
done
