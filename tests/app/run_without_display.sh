#!/usr/bin/env bash
# ./run on a machine without a display must say so in one line and exit non-zero.
set -u
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$1/run" 2>&1)
rc=$?
printf '%s\n' "$out"
[ "$rc" -ne 0 ] || { echo "exit code was 0"; exit 1; }
[ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || { echo "more than one line"; exit 1; }
