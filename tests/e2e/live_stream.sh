#!/usr/bin/env bash
# The whole program as a teacher runs it, inside sandbox.sh --xvfb 1920x1080 --pulse:
# moving content on the screen, a 1 kHz tone played into the sound server, kestova-live
# started from a folder of its own with sound switched on, the resolution dialog answered,
# ten seconds recorded by kestova-console and checked by decoding them; once at 1080p and
# once at 720p. Also: a second start while one copy runs ends at once with code 0, and
# SIGTERM ends the program within 3 s.
#
#   live_stream.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build=$1
src=$2
work=$(mktemp -d /tmp/kestova-e2e.XXXXXX)
now_ms() { date +%s%3N; }

. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
whole_program_host

"$build/bench/bench-scene" >"$work/scene.log" 2>&1 &
pids+=($!)
ffmpeg -nostdin -loglevel error -re -f lavfi \
  -i sine=frequency=1000:sample_rate=48000:duration=90 -f pulse tone >"$work/tone.log" 2>&1 &
pids+=($!)

# Records ten seconds and checks them.
record_and_check() {
  local dir=$work/$1 width=$2 height=$3
  "$build/kestova-console" record 127.0.0.1 --seconds 10 --out "$dir/recording.mkv" \
    --h264 "$dir/wire.h264" || fail "$1: kestova-console record"
  "$build/kestova-check-recording" --mkv "$dir/recording.mkv" --h264 "$dir/wire.h264" \
    --width "$width" --height "$height" --fps 25 --tone 1000 || fail "$1: the recording"
}

# SIGTERM ends the program, through its teardown, within 3 s and with code 0.
terminate_copy() {
  local t0 rc=0
  t0=$(now_ms)
  kill -TERM "$program_pid"
  for _ in $(seq 50); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$program_pid" 2>/dev/null; then
    kill -KILL "$program_pid"
    fail "$1: the program did not end within 5 s of SIGTERM"
  fi
  wait "$program_pid" || rc=$?
  local took=$(($(now_ms) - t0))
  echo "$1: SIGTERM to end: $took ms, exit code $rc"
  [ "$took" -le 3000 ] || fail "$1: the program took $took ms to end"
  [ "$rc" -eq 0 ] || fail "$1: exit code $rc after SIGTERM"
}

start_copy 1080p 1080
record_and_check 1080p 1920 1080

# A second start while this one runs: no window, code 0, at once.
mkdir -p "$work/second"
cp "$build/kestova-live" "$work/second/"
t0=$(now_ms)
rc=0
(cd "$work/second" && exec ./kestova-live) >"$work/second/program.log" 2>&1 || rc=$?
took=$(($(now_ms) - t0))
echo "second start: exit code $rc after $took ms"
[ "$rc" -eq 0 ] || fail "the second start ended with code $rc"
[ "$took" -le 2000 ] || fail "the second start took $took ms"
[ ! -e "$work/second/onvif.ini" ] || fail "the second start went as far as its settings"
kill -0 "$program_pid" 2>/dev/null || fail "the running copy was disturbed"

terminate_copy 1080p

start_copy 720p 720
record_and_check 720p 1280 720
terminate_copy 720p
echo "end-to-end run passed"
