#!/usr/bin/env bash
# Inside sandbox.sh --xvfb 1920x1080 --pulse --addr 10.79.0.1/24, with the package installed:
# /usr/bin/kestova-live runs as the user nobody with HOME=WORK/home; its first start makes
# ~/.config/kestova-live/onvif.ini from /etc/kestova-live/onvif.ini with a station ID of its
# own, its discovery reply carries the deployed texts, ten seconds of its stream (a moving scene, a
# 1 kHz tone) recorded by /usr/bin/kestova-console decode, and SIGTERM ends it with code 0.
# A second start after the deployed file changed adds its new key and keeps the user's values.
#
#   teacher_session.sh BUILD_DIR WORK
set -euo pipefail

build=$1
work=$2
pids=()
program_pid=""
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  [ -s "$work/program.log" ] && tail -n 20 "$work/program.log" >&2
  exit 1
}
[ -n "${DISPLAY:-}" ] && [ -n "${PULSE_SERVER:-}" ] || fail "needs sandbox.sh --xvfb and --pulse"
unset QT_QPA_PLATFORM

. "$(dirname "${BASH_SOURCE[0]}")/../e2e/common.sh"

home=$work/home
user_ini=$home/.config/kestova-live/onvif.ini
# The user's own runtime folder (single-instance lock) and a way into the root-owned sound
# server of the test host.
mkdir -p "$work/run-user"
chown nobody:nogroup "$work/run-user"
chmod 700 "$work/run-user"
pactl load-module module-native-protocol-unix auth-anonymous=1 socket="$work/pulse-user" >/dev/null ||
  fail "no socket of the sound server for the user"
chmod 666 "$work/pulse-user"

[ -x "$build/bench/bench-scene" ] && { "$build/bench/bench-scene" >"$work/scene.log" 2>&1 & pids+=($!); }
ffmpeg -nostdin -loglevel error -re -f lavfi \
  -i sine=frequency=1000:sample_rate=48000:duration=120 -f pulse tone >"$work/tone.log" 2>&1 &
pids+=($!)

# Starts /usr/bin/kestova-live as the user and answers its resolution dialog.
start_program() {
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$work/run-user" DISPLAY="$DISPLAY" \
    PULSE_SERVER="unix:$work/pulse-user" LANG=C.UTF-8 \
    /usr/bin/kestova-live >>"$work/program.log" 2>&1 &
  program_pid=$!
  pids+=("$program_pid")
  local id
  id=$(wait_window "选择视频分辨率") || fail "no resolution dialog"
  send_keys "$id" Return || fail "the dialog took no keys"
  wait_listening 37021 || fail "the console port does not listen"
}

# SIGTERM ends the program with code 0.
stop_program() {
  kill -TERM "$program_pid"
  for _ in $(seq 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$program_pid" 2>/dev/null && fail "the program did not end within 10 s of SIGTERM"
  local rc=0
  wait "$program_pid" || rc=$?
  [ "$rc" -eq 0 ] || fail "exit code $rc after SIGTERM"
}

# The most open umask: the settings file is made 0644 all the same.
old_umask=$(umask)
umask 000
start_program
umask "$old_umask"

[ -f "$user_ini" ] || fail "no settings file $user_ini"
[ "$(stat -c %U "$user_ini")" = nobody ] || fail "the settings file does not belong to the user"
[ "$(stat -c %a "$user_ini")" = 644 ] || fail "the settings file is $(stat -c %a "$user_ini"), not 644"
sid=$(sed -n 's/^sID=//p' "$user_ini")
[[ "$sid" =~ ^(0|[1-9][0-9]{0,6})$ ]] || fail "no station ID of its own: '$sid'"
for key in sAsk sReplay1 sReplay2 Audio; do
  want=$(grep "^$key=" /etc/kestova-live/onvif.ini)
  grep -qxF -- "$want" "$user_ini" || fail "$key not taken from the deployed file"
done
# The update server and its key stay in the deployed file, the only one read for them.
for key in Host PublicKey CACert; do
  ! grep -q "^$key=" "$user_ini" || fail "$key was copied into the user's file"
done
probe=$(sed -n 's/^sAsk=//p' /etc/kestova-live/onvif.ini)
reply1=$(sed -n 's/^sReplay1=//p' /etc/kestova-live/onvif.ini)
reply2=$(sed -n 's/^sReplay2=//p' /etc/kestova-live/onvif.ini)

# The responder opens about a second after the main window shows.
out=""
for _ in $(seq 30); do
  kill -0 "$program_pid" 2>/dev/null || fail "the program ended"
  out=$(/usr/bin/kestova-console discover "$probe" --wait 500 2>&1) && break
done
echo "$out"
expected=": $reply1[10.79.0.1]/$sid$reply2"
grep '^reply from' <<<"$out" | grep -qF -- "$expected" || fail "the reply does not end in '$expected'"

/usr/bin/kestova-console record 127.0.0.1 --seconds 10 --out "$work/recording.mkv" \
  --h264 "$work/wire.h264" || fail "kestova-console record"
# No frame-rate check here: a busy machine lowers it, and the end-to-end test covers it.
"$build/kestova-check-recording" --mkv "$work/recording.mkv" --h264 "$work/wire.h264" \
  --width 1920 --height 1080 --tone 1000 || fail "the recording"

stop_program

# The administrator changes a deployed value and adds a key (as an upgrade of the package
# may): the next start adds the new key and keeps the user's values and station ID.
sed -i 's/^sReplay2=.*/sReplay2=:CHANGED/' /etc/kestova-live/onvif.ini
printf '[onvif]\nnFrameRate=15\n' >>/etc/kestova-live/onvif.ini
start_program
stop_program
[ "$(sed -n 's/^sID=//p' "$user_ini")" = "$sid" ] || fail "the station ID changed"
grep -qxF "sReplay2=$reply2" "$user_ini" || fail "the user's sReplay2 was overwritten"
grep -qx "nFrameRate=15" "$user_ini" || fail "the new deployed key did not reach the user's file"
echo "teacher's session passed"
