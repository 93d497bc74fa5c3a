#!/usr/bin/env bash
# CPU the program uses while it waits for a console: sound on, 1080p chosen, nobody
# connected. Runs it on a private test host (own network, 1920x1080 Xvfb, PulseAudio null
# sink) and prints the share of one core over the measured seconds, from /proc/PID/stat.
#
#   bench/idle/idle_cpu.sh [build-dir] [seconds]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build-ci}" && pwd)
seconds=${2:-20}

if [ "${KESTOVA_IDLE_INNER:-}" != 1 ]; then
  exec env KESTOVA_IDLE_INNER=1 "$here/tests/harness/sandbox.sh" --xvfb 1920x1080 --pulse -- \
    "$0" "$build" "$seconds"
fi

work=$(mktemp -d /tmp/kestova-idle.XXXXXX)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
cp "$build/kestova-live" "$work/"
printf '[onvif]\nsID=4711\nnFrameRate=25\n[CaptureAudio]\nAudio=1\n[Update]\nHost=\n' >"$work/onvif.ini"
. "$here/tests/e2e/common.sh"
"$work/kestova-live" >"$work/out.log" 2>&1 &
pid=$!
id=$(wait_window "选择视频分辨率") || { echo "no resolution dialog" >&2; exit 1; }
send_keys "$id" Return || { echo "the dialog took no keys" >&2; exit 1; }  # 1080p
wait_listening 37021 || { echo "the console port does not listen" >&2; exit 1; }
sleep 3  # the start-up timer and the update check settle
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks)
sleep "$seconds"
t1=$(ticks)
awk -v d=$((t1 - t0)) -v hz="$hz" -v s="$seconds" \
  'BEGIN { printf "idle CPU: %.2f %% of one core over %d s (%d ticks)\n", 100 * d / hz / s, s, d }'
