#!/usr/bin/env bash
# Video pipeline benchmark on a private 1920x1080 Xvfb with a moving scene:
# for each output size, the program's capture and encoder against the ffmpeg command
# line doing the same job, with FFmpeg's default encoder threads and capped. Prints one
# line per run.
#
#   bench/video.sh [BUILD_DIR] [SECONDS] [REPEAT]   (default build-ci, 10 s, 3 rounds)
#
# Environment (each a space-separated list):
#   SIZES="1920x1080 1280x720"  output sizes
#   THREADS="0 2 4 8"           encoder thread caps; 0 is each one's default (the program: 4;
#                               the command line: libx264's own count), -1 the program at
#                               libx264's own count
#   MODES="kestova ffmpeg"      kestova: the program's screen capture; pieces: the same road put
#                               together outside it from its parts (see video_bench.cpp); ffmpeg
#   CORES="all"                 taskset core lists the measured process runs on ("0,1", "0-3")
#   CAPTURE_RATES="0"           x11grab framerate for pieces and ffmpeg; 0 is the device's
#   LOAD=1                      one busy loop per core of the set beside the process
#
# The rounds interleave the modes, so that load from elsewhere on the machine falls on all
# of them; compare medians.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-ci}
seconds=${2:-10}
repeat=${3:-3}
build=$(cd "$build" && pwd)

. "$here/tests/harness/test_host.sh"
rerun_on_test_host --xvfb 1920x1080 -- "$0" "$build" "$seconds" "$repeat"

QT_QPA_PLATFORM=xcb "$build/bench/bench-scene" &
scene=$!
loads=()
stop_load() {
  for p in "${loads[@]}"; do kill "$p" 2>/dev/null || true; done
  loads=()
}
trap 'stop_load; kill $scene 2>/dev/null || true' EXIT
sleep 1
echo "# $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs); load average $(cut -d' ' -f1-3 /proc/loadavg)"
for cores in ${CORES:-all}; do
  pin=()
  [ "$cores" != all ] && pin=(taskset -c "$cores")
  if [ "${LOAD:-0}" = 1 ]; then
    n=$(${pin[@]+"${pin[@]}"} nproc)
    for _ in $(seq "$n"); do ${pin[@]+"${pin[@]}"} sh -c 'while :; do :; done' & loads+=($!); done
  fi
  for size in ${SIZES:-1920x1080 1280x720}; do
    for threads in ${THREADS:-0 2 4 8}; do
      for rate in ${CAPTURE_RATES:-0}; do
        for _ in $(seq "$repeat"); do
          for mode in ${MODES:-kestova ffmpeg}; do
            [ "$mode" = kestova ] && [ "$rate" != 0 ] && continue  # its input takes no options
            echo -n "cores=$cores load=${LOAD:-0} "
            ${pin[@]+"${pin[@]}"} "$build/kestova-video-bench" "$mode" "$size" "$seconds" "$threads" "$rate"
          done
        done
      done
    done
  done
  stop_load
done
