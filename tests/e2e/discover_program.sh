#!/usr/bin/env bash
# The director console finds the running program: kestova-live runs on the teacher host of
# tests/discovery/two_hosts.sh (two addresses) with its own X display, started from a folder
# of its own whose onvif.ini sets the probe and reply texts, its resolution dialog answered;
# kestova-console discover on the console host gets exactly one reply, from the teacher's
# address, holding both addresses and the station ID. A probe that differs in letter case
# gets none.
#
#   two_hosts.sh -- discover_program.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build=$1
src=$2
[ -n "${KESTOVA_CONSOLE_NETNS_FD:-}" ] || { echo "discover_program.sh: run it by two_hosts.sh" >&2; exit 2; }
if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
  echo "discover_program.sh: skipped: needs Xvfb and xdotool" >&2
  exit 77
fi

work=$(mktemp -d /tmp/kestova-discover.XXXXXX)
pids=()
program_pid=""
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  [ -s "$work/teacher/program.log" ] && tail -n 20 "$work/teacher/program.log" >&2
  exit 1
}

# A runtime folder and home of its own: the single-instance lock lives there, so copies run
# by other tests at the same time are not in the way.
mkdir -p "$work/run" "$work/home" "$work/teacher"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" HOME="$work/home"
unset QT_QPA_PLATFORM PULSE_SERVER DISPLAY
# Under the sanitizer build, leaks inside the X11 platform's system libraries are not ours.
export LSAN_OPTIONS="suppressions=$src/tests/app/lsan.supp"

. "$src/tests/harness/xvfb.sh"
start_xvfb 1920x1080 "$work" || fail "Xvfb did not start"

on_console() { nsenter --net="/proc/$$/fd/$KESTOVA_CONSOLE_NETNS_FD" -- "$@"; }

. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

probe="KESTOVA-WHERE-IS-LIVE"
cp "$build/kestova-live" "$work/teacher/"
printf '[onvif]\nsID=4711\nsAsk=%s\nsReplay1=LIVE:\nsReplay2=:END\n' "$probe" \
  >"$work/teacher/onvif.ini"
(cd "$work/teacher" && exec ./kestova-live) >"$work/teacher/program.log" 2>&1 &
program_pid=$!
pids+=("$program_pid")

id=$(wait_window "选择视频分辨率") || fail "no resolution dialog"
send_keys "$id" Return || fail "the dialog took no keys"
# No sound server here: the sound set-up's box follows before the main window shows. Enter
# answers it (and does nothing to the main window, should the box not come).
id=$(wait_window "Kestova桌面直播") || fail "neither the sound box nor the main window"
send_keys "$id" Return || true

# The responder opens about a second after the main window shows.
found=""
for _ in $(seq $((30 * KESTOVA_TIME_SCALE))); do
  kill -0 "$program_pid" 2>/dev/null || fail "the program ended"
  if on_console "$build/kestova-console" discover "$probe" --wait 500 >/dev/null 2>&1; then
    found=1
    break
  fi
done
[ -n "$found" ] || fail "no reply to the probe within $((15 * KESTOVA_TIME_SCALE)) s"

out=$(on_console "$build/kestova-console" discover "$probe" --wait 1500) || fail "discover: $out"
echo "$out"
expected="reply from 10.77.0.1:37020: LIVE:[10.77.0.1],[10.78.0.1]/4711:END"
[ "$(grep -c '^reply from' <<<"$out")" -eq 1 ] || fail "not exactly one reply"
grep -qxF "$expected" <<<"$out" || fail "the reply is not: $expected"

rc=0
out=$(on_console "$build/kestova-console" discover "${probe,,}" --wait 500) || rc=$?
[ "$rc" -eq 1 ] && ! grep -q '^reply from' <<<"$out" || fail "a probe in other letter case was answered: $out"

kill -TERM "$program_pid"
for _ in $(seq $((100 * KESTOVA_TIME_SCALE))); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$program_pid" 2>/dev/null && fail "the program did not end within $((10 * KESTOVA_TIME_SCALE)) s of SIGTERM"
rc=0
wait "$program_pid" || rc=$?
[ "$rc" -eq 0 ] || fail "exit code $rc after SIGTERM"
echo "discovery of the running program passed"
