#!/usr/bin/env bash
# Soak run (by hand, not part of ./test): kestova-live streams for a long time to a console
# that reconnects every 20 s, while discovery probes arrive at 10 a second. Prints the
# program's resident size every minute and a summary at the end (start, after 10 minutes,
# min/max after 10 minutes, end), connections made and failed, probes sent and answered,
# and checks that every connection's stream begins with a key frame and that the program
# keeps streaming.
#
#   tests/e2e/soak.sh [BUILD_DIR]          (default build-ci; 10 minutes)
#   SOAK_SECONDS=3600 tests/e2e/soak.sh    (an hour)
#
# BUILD_DIR needs kestova-live, kestova-console, kestova-check-recording and
# bench/bench-scene; copy them to a folder of their own for a long run, so that a rebuild
# does not change them underneath it. It makes its own private test host (sandbox.sh --xvfb
# 1920x1080 --pulse), and the probes stay inside its network namespace; needs root.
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
probe_rate=10
record_seconds=18
work=$(mktemp -d /tmp/kestova-soak.XXXXXX)
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
. "$src/tests/e2e/common.sh"
whole_program_host

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

"$build/bench/bench-scene" >"$work/scene.log" 2>&1 &
pids+=($!)
ffmpeg -nostdin -loglevel error -re -f lavfi \
  -i "sine=frequency=1000:sample_rate=48000:duration=$((seconds + 60))" -f pulse tone \
  >"$work/tone.log" 2>&1 &
pids+=($!)

# A probe sent on this host's loopback arrives from 0.0.0.0, outside the default allow list.
start_copy_ini='[Console]\nAllow=0.0.0.0/32, 127.0.0.0/8\n'
start_copy live 1080
program=$program_pid

# The copy answers the probe text start_copy gives it; wait for its first answer (bounded).
answered=""
for _ in $(seq 60); do
  if "$build/kestova-console" discover KESTOVA-E2E-PROBE --wait 500 >/dev/null 2>&1; then answered=1; break; fi
done
[ -n "$answered" ] || fail "discovery does not answer"

"$src/tests/e2e/probe_sender.py" $((seconds * probe_rate)) "$probe_rate" KESTOVA-E2E-PROBE >"$work/probes.log" 2>&1 &
prober=$!
pids+=("$prober")

# One sample a minute (minute 0 is the start), bounded to the run's length.
(
  for m in $(seq 0 $((seconds / 60))); do
    [ "$m" -eq 0 ] || sleep 60
    kill -0 "$program" 2>/dev/null || break
    printf 'minute %d: RSS %s MB\n' "$m" "$(mib "$(rss_kib "$program")")" | tee -a "$work/rss.log"
  done
) &
sampler=$!
pids+=("$sampler")

connections=$((seconds / period))
failures=0
made=0
start_rss=""
echo "soak: $connections connections of ${record_seconds} s, one every ${period} s;" \
  "$((seconds * probe_rate)) probes, $probe_rate a second"
for i in $(seq "$connections"); do
  out="$work/c$i"
  if ! "$build/kestova-console" record 127.0.0.1 --seconds "$record_seconds" --out "$out.mkv" \
    --h264 "$out.h264" >"$out.summary" 2>&1; then
    echo "connection $i: FAILED"
    cat "$out.summary"
    failures=$((failures + 1))
  else
    made=$((made + 1))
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
wait "$sampler" || true
wait "$prober" || true
echo "connections: $made made, $((connections - made)) failed"
tail -n 1 "$work/probes.log"
awk '{ sub(/:$/, "", $2); m = $2; v = $4 + 0
       if (m == 0) first = v
       if (m == 10) ten = v
       if (m >= 10) { if (lo == "" || v < lo) lo = v; if (v > hi) hi = v }
       last = v; lm = m }
     END { printf "RSS MB: start %s, minute 10 %s, after minute 10 min %s max %s, end (minute %s) %s\n",
                  first, ten == "" ? "-" : ten, lo == "" ? "-" : lo, hi == "" ? "-" : hi, lm, last }' \
  "$work/rss.log"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
kill -TERM "$program"
wait "$program" || true
if [ "$failures" -ne 0 ]; then
  echo "soak: $failures failed checks" >&2
  exit 1
fi
echo "soak passed"
