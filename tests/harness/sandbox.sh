#!/usr/bin/env bash
# Runs a command inside a private test host: its own network namespace (loopback only,
# multicast on), optionally its own Xvfb display and its own PulseAudio server with a
# null sink "out" whose monitor is the default source. Everything is torn down on exit.
#
#   sandbox.sh [--xvfb WxH] [--pulse] [--addr CIDR]... -- command [args...]
#
# Inside the command: DISPLAY, PULSE_SERVER, XDG_RUNTIME_DIR, HOME, KESTOVA_NETNS and
# KESTOVA_TIME_SCALE (harness/time_scale.sh) are set.
# Exit code 77 (skipped) when the machine cannot make a namespace (not root, no ip).
set -euo pipefail

xvfb_size=""
pulse=0
addrs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --xvfb) xvfb_size="$2"; shift 2 ;;
    --pulse) pulse=1; shift ;;
    --addr) addrs+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) echo "sandbox.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "sandbox.sh: no command" >&2; exit 2; }

if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null; then
  echo "sandbox.sh: skipped: private network namespaces need root and iproute2" >&2
  exit 77
fi

. "$(dirname "${BASH_SOURCE[0]}")/time_scale.sh"

ns="kt$$_$RANDOM"
work=$(mktemp -d /tmp/kestova-sandbox.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  if [ -f "$work/run/pulse/pid" ]; then kill "$(cat "$work/run/pulse/pid")" 2>/dev/null || true; fi
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

ip netns add "$ns"
ip -n "$ns" link set lo up
ip -n "$ns" link set lo multicast on
ip -n "$ns" route add 224.0.0.0/4 dev lo
if [ ${#addrs[@]} -gt 0 ]; then
  # One end of a veth pair stands for the host's LAN card, with the given addresses.
  ip -n "$ns" link add lan0 type veth peer name lan0peer
  for a in "${addrs[@]}"; do ip -n "$ns" addr add "$a" dev lan0; done
  ip -n "$ns" link set lan0peer up
  ip -n "$ns" link set lan0 up
fi

mkdir -p "$work/run" "$work/home"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" HOME="$work/home" KESTOVA_NETNS="$ns"
unset DISPLAY PULSE_SERVER

if [ -n "$xvfb_size" ]; then
  . "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"
  start_xvfb "$xvfb_size" "$work" ip netns exec "$ns" ||
    { echo "sandbox.sh: Xvfb did not start" >&2; exit 1; }
fi

if [ "$pulse" -eq 1 ]; then
  ip netns exec "$ns" env HOME="$HOME" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" \
    pulseaudio --daemonize=yes --exit-idle-time=-1 -n --use-pid-file=yes \
    --load=module-native-protocol-unix --load="module-null-sink sink_name=out" \
    --log-target=file:"$work/pulse.log" 2>/dev/null
  export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
  for _ in $(seq $((100 * KESTOVA_TIME_SCALE))); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.05
  done
  pactl set-default-sink out >/dev/null 2>&1 || true
fi

set +e
ip netns exec "$ns" "$@"
rc=$?
exit $rc
