#!/usr/bin/env bash
# Video pipeline benchmark on a private 1920x1080 Xvfb with a moving scene:
# for 1080p and 720p output, the program's capture and encoder against the ffmpeg
# command line doing the same job, with FFmpeg's default encoder threads and capped at
# 2, 4 and 8. Prints one line per run.
#
#   bench/video.sh [BUILD_DIR] [SECONDS] [REPEAT]   (default build-ci, 10 s, 3 rounds)
#
# The rounds interleave the program and the command line, so that load from elsewhere on
# the machine falls on both; compare medians.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-ci}
seconds=${2:-10}
repeat=${3:-3}
build=$(cd "$build" && pwd)

if [ "${KESTOVA_BENCH_INNER:-}" != 1 ]; then
  exec env KESTOVA_BENCH_INNER=1 "$here/tests/harness/sandbox.sh" --xvfb 1920x1080 -- \
    "$0" "$build" "$seconds" "$repeat"
fi

QT_QPA_PLATFORM=xcb "$build/bench/bench-scene" &
scene=$!
trap 'kill $scene 2>/dev/null || true' EXIT
sleep 1
echo "# $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
for size in 1920x1080 1280x720; do
  for threads in "" 2 4 8; do
    for _ in $(seq "$repeat"); do
      "$build/kestova-video-bench" kestova "$size" "$seconds" $threads
      "$build/kestova-video-bench" ffmpeg "$size" "$seconds" $threads
    done
  done
done
