#!/usr/bin/env bash
# CPU the program uses while it waits for a console: sound on, 1080p chosen, nobody
# connected. Runs it on a private test host (own network, 1920x1080 Xvfb, PulseAudio null
# sink) and prints the share of one core over the measured seconds, from /proc/PID/stat.
#
#   bench/idle/idle_cpu.sh [build-dir] [seconds]
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$src/build-ci}" && pwd)
seconds=${2:-20}

. "$src/tests/harness/test_host.sh"
rerun_on_test_host --xvfb 1920x1080 --pulse -- "$0" "$build" "$seconds"

work=$(mktemp -d /tmp/kestova-idle.XXXXXX)
. "$src/tests/e2e/common.sh"
whole_program_host
start_copy idle 1080
pid=$program_pid
sleep 3  # the start-up timer and the update check settle
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks)
sleep "$seconds"
t1=$(ticks)
awk -v d=$((t1 - t0)) -v hz="$hz" -v s="$seconds" \
  'BEGIN { printf "idle CPU: %.2f %% of one core over %d s (%d ticks)\n", 100 * d / hz / s, s, d }'
