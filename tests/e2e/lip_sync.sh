#!/usr/bin/env bash
# Lip sync, inside sandbox.sh --xvfb 1920x1080 --pulse: bench-scene --flash turns the
# screen white and in the same paint writes a 1 kHz burst to the sound server; the program
# streams it at 720p with sound on to bench-receiver, which pairs each flash's first white
# picture with the burst's onset in the sound by the stamps the console receives. At 25
# and at 5 pictures a second: the median skew within ±40 ms, every event within ±60 ms.
# A white picture's stamp is taken back to the event by its drawn time code (see below).
#
#   lip_sync.sh BUILD_DIR SOURCE_DIR [SECONDS]
set -euo pipefail

build=$1
src=$2
seconds=${3:-20}
work=$(mktemp -d /tmp/kestova-lipsync.XXXXXX)
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
whole_program_host

"$build/bench/bench-scene" --flash >"$work/scene.log" 2>&1 &
pids+=($!)

# One copy at 720p with sound on and `rate` pictures a second; prints the receiver's line.
measure() {
  local rate=$1 dir=$work/$1
  start_copy "$rate" 720 "$rate"
  sleep 2
  "$build/bench/bench-receiver" kestova 127.0.0.1 37021 "$seconds" >"$dir/receiver.json" \
    2>"$dir/receiver.log" || fail "$rate: bench-receiver"
  kill -TERM "$program_pid"
  wait "$program_pid" || true
  cat "$dir/receiver.json"
}

rc=0
for rate in 25 5; do
  line=$(measure "$rate")
  python3 - "$rate" "$line" "$work/scene.log" <<'EOF' || rc=1
import json, statistics, sys
rate, r = sys.argv[1], json.loads(sys.argv[2])
flashes = [int(l.split()[1]) for l in open(sys.argv[3]) if l.startswith("flash ")]
# A picture shows the flash only from the first capture after it: at 5 pictures a second
# up to 200 ms later. Its drawn time code says how much later, so each white picture's
# stamp is taken back by that much to the event's moment (the scene's clock is the time
# code's); what remains is the stamps' own error. Wall-clock and local-time offsets cancel.
skew = []
for s, d in zip(r["flash_stamps"], r["flash_drawn_ms"]):
    f = [x for x in flashes if 0 <= d - x < 400]
    onsets = [o for o in r["onset_stamps"] if abs(o - s) < 1000]
    if d < 0 or not f or not onsets:
        continue
    moment = s - (d - f[-1])
    skew.append(min((o - moment for o in onsets), key=abs))
med = statistics.median(skew) if skew else float("nan")
print(f"{rate} pictures/s: {len(skew)} of {r['flashes']} flashes, {r['onsets']} onsets; "
      f"sound minus picture {', '.join(f'{x:.0f}' for x in skew)} ms; median {med:.1f}, "
      f"spread {max(skew) - min(skew) if skew else 0:.1f} (uncorrected median "
      f"{r['skew_median']:.1f})")
ok = len(skew) >= 5 and abs(med) <= 40 and all(abs(x) <= 60 for x in skew)
sys.exit(0 if ok else 1)
EOF
done
[ "$rc" -eq 0 ] || fail "lip sync out of bounds"
echo "lip sync passed"
