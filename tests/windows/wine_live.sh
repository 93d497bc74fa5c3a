#!/usr/bin/env bash
# The whole Windows program under Wine, end to end, inside sandbox.sh --xvfb 1920x1080 with a
# test LAN address 10.77.0.2: moving content on the display, kestova-live.exe started from
# a folder of its own (settings beside it), its resolution dialog answered (1080p); it
# answers echo and discovery, ten seconds are recorded by the Linux kestova-console and
# checked by decoding them (1920x1080, a steady rate, key frames at most 25 apart); WM_CLOSE
# ends it through its teardown with exit code 0.
#
#   wine_live.sh WIN_BUILD LINUX_BUILD EXE
. "$(dirname "${BASH_SOURCE[0]}")/wine_common.sh"

"$linux_build/bench/bench-scene" >"$work/scene.log" 2>&1 &
pids+=($!)

dir=$work/live
mkdir -p "$dir"
cp "$exe" "$dir/"
probe="KESTOVA-WHERE-IS-LIVE"
printf '[onvif]\nsID=4711\nsAsk=%s\nsReplay1=LIVE:\nsReplay2=:END\n' "$probe" >"$dir/onvif.ini"
t0=$(now_ms)
start_program "$dir/$(basename "$exe")" 90
echo "start to console port: $(($(now_ms) - t0)) ms"

"$linux_build/kestova-console" echo 127.0.0.1 || fail "no echo reply"

# The responder opens about a second after the main window shows.
out=""
for _ in $(seq $((20 * scale))); do
  out=$("$linux_build/kestova-console" discover "$probe" --wait 500 2>&1) && break
done
echo "$out"
grep -qxF "reply from 10.77.0.2:37020: LIVE:[10.77.0.2]/4711:END" <<<"$out" ||
  fail "no discovery reply holding the test LAN address and the station ID"

# The goal is 20 pictures a second or more (printed by the console tool and by the check:
# about 24 on this machine when it is calm). What fails the test is a stream that stalls:
# less than 8 a second where the tests may use 8 cores or more, less in proportion below
# (the time scale). Wine copies every 1920x1080 picture out of the X server, so the rate
# follows the CPU time the machine leaves (10 a second seen under the load of other builds).
min_fps=$(((8 + scale - 1) / scale))
"$linux_build/kestova-console" record 127.0.0.1 --seconds 10 --out "$dir/recording.mkv" \
  --h264 "$dir/wire.h264" || fail "kestova-console record"
# Sound is not asked for ([CaptureAudio] Audio is off): Wine 8's WASAPI gives no loopback
# capture of the playback device (asked for, the start says so in a box; 0x88890003), so the
# recording holds video alone.
"$linux_build/kestova-check-recording" --mkv "$dir/recording.mkv" --h264 "$dir/wire.h264" \
  --width 1920 --height 1080 --min-fps "$min_fps" --no-audio 1 || fail "the recording"

close_program
echo "the Windows program under Wine passed"
