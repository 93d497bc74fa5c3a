#!/usr/bin/env bash
# The whole program when what it captures goes away, inside sandbox.sh --pulse (the script
# starts its own X server, so that it can kill it):
#
#   sound_server_gone.sh BUILD_DIR SOURCE_DIR sound|x|restart
#
#   sound    20 times: the sound server killed (SIGKILL, as at logout), then SIGTERM; the
#            program ends (a hang shows as the test's time-out; each time is printed), with
#            a console streaming in every other round. Then, the server back, a new start
#            streams sound and video.
#   x        5 times: the X server killed, then SIGTERM; the program ends.
#   restart  the sound server killed and started again with the same sink while the program
#            runs: a console 10 s later gets the tone.
set -euo pipefail

build=$1
src=$2
what=$3
work=$(mktemp -d /tmp/kestova-gone.XXXXXX)
now_ms() { date +%s%3N; }

. "$(dirname "${BASH_SOURCE[0]}")/../harness/xvfb.sh"
pids=()
start_xvfb 1920x1080 "$work" || { echo "FAILED: no X server" >&2; exit 1; }
xvfb_pid=${pids[-1]}
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
whole_program_host
pids+=("$xvfb_pid")

pulse_pid() { cat "$XDG_RUNTIME_DIR/pulse/pid" 2>/dev/null || true; }
kill_pulse() {
  local pid
  pid=$(pulse_pid)
  [ -n "$pid" ] || fail "no sound server to kill"
  kill -KILL "$pid"
  while kill -0 "$pid" 2>/dev/null; do sleep 0.02; done
}
# As the test host starts it: one null sink "out", the default.
start_pulse() {
  pulseaudio --daemonize=yes --exit-idle-time=-1 -n --use-pid-file=yes \
    --load=module-native-protocol-unix --load="module-null-sink sink_name=out" \
    --log-target=file:"$work/pulse.log" 2>/dev/null || fail "the sound server did not start"
  for _ in $(seq $((100 * KESTOVA_TIME_SCALE))); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.05
  done
  pactl set-default-sink out >/dev/null
}
tone_pid=""
start_tone() {
  ffmpeg -nostdin -loglevel error -re -f lavfi \
    -i sine=frequency=1000:sample_rate=48000:duration=120 -f pulse tone >"$work/tone.log" 2>&1 &
  tone_pid=$!
  pids+=("$tone_pid")
}

# Sends SIGTERM and waits, without a bound of its own, for the end; prints the time.
terminate_and_time() {
  local t0 rc=0
  t0=$(now_ms)
  kill -TERM "$program_pid" 2>/dev/null || echo "$1: the program had ended before the signal"
  wait "$program_pid" || rc=$?
  local took=$(($(now_ms) - t0))
  echo "$1: SIGTERM to end: $took ms, exit code $rc"
  times+=("$took")
}

record_and_check() {
  local dir=$work/$1 seconds=$2
  "$build/kestova-console" record 127.0.0.1 --seconds "$seconds" --out "$dir/recording.mkv" \
    --h264 "$dir/wire.h264" || fail "$1: kestova-console record"
  "$build/kestova-check-recording" --mkv "$dir/recording.mkv" --h264 "$dir/wire.h264" \
    --width 1920 --height 1080 --fps 25 --tone 1000 || fail "$1: the recording"
}

"$build/bench/bench-scene" >"$work/scene.log" 2>&1 &
pids+=($!)
times=()

case "$what" in
  sound)
    for round in $(seq 20); do
      start_copy "round$round" 1080
      console=""
      if [ $((round % 2)) -eq 0 ]; then
        "$build/kestova-console" record 127.0.0.1 --seconds 30 \
          --out "$work/round$round/recording.mkv" >"$work/round$round/console.log" 2>&1 &
        console=$!
        sleep 1
      fi
      kill_pulse
      sleep 0.3
      terminate_and_time "round $round"
      [ -z "$console" ] || wait "$console" || true
      start_pulse
    done
    start_tone
    start_copy after 1080
    record_and_check after 10
    terminate_and_time after
    ;;
  x)
    for round in $(seq 5); do
      start_copy "round$round" 1080
      kill -KILL "$xvfb_pid"
      while kill -0 "$xvfb_pid" 2>/dev/null; do sleep 0.02; done
      terminate_and_time "round $round"
      start_xvfb 1920x1080 "$work" || fail "no X server for the next round"
      xvfb_pid=${pids[-1]}
      "$build/bench/bench-scene" >"$work/scene.log" 2>&1 &
      pids+=($!)
    done
    ;;
  restart)
    start_tone
    start_copy restart 1080
    sleep 2
    kill_pulse
    start_pulse
    start_tone
    sleep 10
    record_and_check restart 10
    terminate_and_time restart
    ;;
  *)
    fail "unknown case $what"
    ;;
esac
echo "times from SIGTERM to the end (ms): ${times[*]}"
echo "passed: $what"
