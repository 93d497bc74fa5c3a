#!/usr/bin/env bash
# Runs a command on a private headless Wayland desktop inside a private network namespace
# (made by sandbox.sh): sway on the software renderer with one 1920x1080 output HEADLESS-1,
# a private session bus, PipeWire with WirePlumber, the ScreenCast portal (frontend and wlroots
# backend) and a full-screen terminal with a colour pattern and a clock. sway refuses to run
# as root, so the desktop and the command run as the user nobody. Everything is torn down on
# exit.
#
#   wayland_host.sh --shim LIB [--pulse] [--qt-wayland] -- command [args...]
#
# --pulse also starts pipewire-pulse, the PulseAudio server of a PipeWire-only desktop
# (PULSE_SERVER is set for the command). --qt-wayland runs Qt programs on Qt's Wayland
# platform (QT_QPA_PLATFORM=wayland; skipped when qt6-wayland is missing).
#
# LIB is the test host's screencopy shim (see tests/wayland/screencopy_dmabuf_shim.cpp),
# preloaded into the portal backend only. Inside the command these are set:
#   WAYLAND_DISPLAY SWAYSOCK XDG_RUNTIME_DIR HOME XDG_CONFIG_HOME XDG_DATA_HOME DBUS_SESSION_BUS_ADDRESS
#   XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway
#   KESTOVA_WAYLAND_CHOOSER_LOG  one line per call of the portal's monitor chooser
#   KESTOVA_WAYLAND_STILL        while this file exists the clock stops (a still screen)
#   KESTOVA_WAYLAND_FAST         while this file exists the clock changes every 5 ms, not 200
#   KESTOVA_WAYLAND_DECLINE      while this file exists the chooser picks nothing (the user
#                                declined)
#   KESTOVA_WAYLAND_SLOW         while this file exists the chooser does not answer (a user
#                                who takes their time; at most 120 s)
#   KESTOVA_WAYLAND_CHOOSER_DONE one line per answer of the chooser
#   KESTOVA_EMPTY_BUS            address of a second session bus that has no services
#   KESTOVA_WAYLAND_WORK         a folder the command may write to
# Exit code 77 (skipped) when the machine cannot make the host (not root, a package missing).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if [ "${1:-}" != "--inside" ]; then
  for tool in sway swaymsg pipewire pw-cli wireplumber dbus-daemon dbus-send foot grim setpriv unshare tput \
    /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-wlr; do
    if ! command -v "$tool" >/dev/null; then
      echo "wayland_host.sh: skipped: $tool is not installed (scripts/setup.sh installs it)" >&2
      exit 77
    fi
  done
  # Its own PID namespace too: when the script ends, the kernel ends every process of the
  # desktop, also those that sway and the bus started. /proc must match it: the portal looks
  # up its callers there by the pid the bus reports.
  exec "$here/sandbox.sh" -- unshare --pid --fork --kill-child --mount-proc "$0" --inside "$@"
fi
shift

shim=""
pulse=0
while [ $# -gt 0 ]; do
  case "$1" in
    --shim) shim="$2"; shift 2 ;;
    --pulse) pulse=1; shift ;;
    --qt-wayland)
      compgen -G "/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so" >/dev/null ||
        { echo "wayland_host.sh: skipped: qt6-wayland is not installed" >&2; exit 77; }
      export QT_QPA_PLATFORM=wayland
      shift ;;
    --) shift; break ;;
    *) echo "wayland_host.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "wayland_host.sh: no command" >&2; exit 2; }
[ -r "$shim" ] || { echo "wayland_host.sh: no shim library at '$shim'" >&2; exit 2; }

user=nobody
uid=$(id -u "$user")
gid=$(id -g "$user")
started=$(date +%s%N)

work=$(mktemp -d /tmp/kestova-wayland.XXXXXX)
chmod 755 "$work"
run="$work/run"
mkdir -p "$run" "$work/home" "$work/config/sway" "$work/config/xdg-desktop-portal-wlr" \
  "$work/data" "$work/services" "$work/no-services" "$work/out"
cp "$shim" "$work/shim.so"
pids=()
cleanup() {
  local p
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if [ -n "${KESTOVA_WAYLAND_KEEP:-}" ]; then
    echo "wayland_host.sh: kept $work" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT INT TERM

# Services the bus may start on demand; the portal and its backend are started below instead,
# so that the backend runs with the shim.
cp /usr/share/dbus-1/services/org.freedesktop.impl.portal.PermissionStore.service "$work/services/"
bus_config() {
  cat <<XML
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$1</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$2</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
XML
}
bus_config "$run/bus" "$work/services" >"$work/bus.conf"
bus_config "$run/empty-bus" "$work/no-services" >"$work/empty-bus.conf"

cat >"$work/config/sway/config" <<CONF
output HEADLESS-1 resolution 1920x1080 position 0 0 bg #000000 solid_color
default_border none
default_floating_border none
font monospace 10
seat * hide_cursor 1
exec foot --fullscreen --font=monospace:size=14 --override=colors.background=101820 $work/scene.sh
CONF

# The chooser the backend runs to ask which monitor to share: it logs the call and answers
# the only output.
cat >"$work/chooser.sh" <<CHOOSER
#!/bin/sh
date +%s.%N >>"$work/out/chooser.log"
i=0
while [ -e "$work/out/slow" ] && [ \$i -lt 1200 ]; do sleep 0.1; i=\$((i + 1)); done
date +%s.%N >>"$work/out/chooser.done"
[ -e "$work/out/decline" ] && exit 1
echo HEADLESS-1
CHOOSER
cat >"$work/config/xdg-desktop-portal-wlr/config" <<CONF
[screencast]
output_name=HEADLESS-1
chooser_type=simple
chooser_cmd=$work/chooser.sh
max_fps=60
CONF

# The screen: wide colour bands (content a picture can be compared with) and a clock that
# changes the screen every 200 ms unless the still file exists.
cat >"$work/scene.sh" <<'SCENE'
#!/bin/bash
colours=("200;40;40" "40;180;60" "40;70;200" "230;200;40" "200;60;200" "40;200;200" "240;240;240" "90;90;90")
draw() {
  local rows cols r c b half
  rows=$(tput lines); cols=$(tput cols); half=$((cols / 2))
  printf '\e[?25l\e[2J'
  for ((r = 2; r <= rows; r++)); do
    c=${colours[$(((r * 8 / rows) % 8))]}
    b=${colours[$((((r * 8 / rows) + 3) % 8))]}
    printf '\e[%d;1H\e[48;2;%sm%*s\e[48;2;%sm%*s\e[0m' "$r" "$c" "$half" '' "$b" "$((cols - half))" ''
  done
}
# The terminal starts small and is made full-screen a moment later.
trap draw WINCH
draw
while :; do
  if [ ! -e "$KESTOVA_WAYLAND_STILL" ]; then
    printf '\e[1;1H\e[0m %s ' "$(date +%H:%M:%S.%N | cut -c1-12)"
  fi
  if [ -e "$KESTOVA_WAYLAND_FAST" ]; then sleep 0.005; else sleep 0.2; fi
done
SCENE
chmod 755 "$work/chooser.sh" "$work/scene.sh"
touch "$work/out/chooser.log" "$work/out/chooser.done"
chown -R "$uid:$gid" "$work"
chmod 700 "$run"

export XDG_RUNTIME_DIR="$run" HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
  XDG_DATA_HOME="$work/data" XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$run/bus" KESTOVA_EMPTY_BUS="unix:path=$run/empty-bus" \
  KESTOVA_WAYLAND_CHOOSER_LOG="$work/out/chooser.log" KESTOVA_WAYLAND_STILL="$work/out/still" \
  KESTOVA_WAYLAND_DECLINE="$work/out/decline" KESTOVA_WAYLAND_FAST="$work/out/fast" \
  KESTOVA_WAYLAND_SLOW="$work/out/slow" KESTOVA_WAYLAND_CHOOSER_DONE="$work/out/chooser.done" \
  KESTOVA_WAYLAND_WORK="$work/out" \
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1
unset DISPLAY WAYLAND_DISPLAY PULSE_SERVER
# An array, not a function, so that $! of "${as_user[@]}" cmd & is the command's own pid.
as_user=(setpriv --reuid="$uid" --regid="$gid" --clear-groups)

# wait_for WHAT TEST...: up to 20 s for the test to pass; the logs on stderr when it does not.
wait_for() {
  local what=$1
  shift
  for _ in $(seq 400); do
    if "$@"; then return 0; fi
    sleep 0.05
  done
  echo "wayland_host.sh: $what did not come up; logs:" >&2
  tail -n 20 "$work"/*.log >&2 || true
  exit 1
}
on_bus() { "${as_user[@]}" dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
  org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'; }

"${as_user[@]}" dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile >"$work/dbus.log" 2>&1 &
pids+=($!)
"${as_user[@]}" dbus-daemon --config-file="$work/empty-bus.conf" --nofork --nopidfile \
  >"$work/empty-bus.log" 2>&1 &
pids+=($!)
wait_for "the session bus" test -S "$run/bus"
wait_for "the empty session bus" test -S "$run/empty-bus"

"${as_user[@]}" sway --config "$work/config/sway/config" >"$work/sway.log" 2>&1 &
pids+=($!)
wait_for "sway" compgen -G "$run/wayland-*.lock" >/dev/null
sock=$(compgen -G "$run/wayland-*.lock" | head -n 1)
export WAYLAND_DISPLAY=$(basename "${sock%.lock}")
wait_for "the sway socket" test -S "$run/$WAYLAND_DISPLAY"
wait_for "the sway control socket" compgen -G "$run/sway-ipc.*.sock" >/dev/null
SWAYSOCK=$(compgen -G "$run/sway-ipc.*.sock" | head -n 1)
export SWAYSOCK

"${as_user[@]}" pipewire >"$work/pipewire.log" 2>&1 &
pids+=($!)
wait_for "pipewire" test -S "$run/pipewire-0"
"${as_user[@]}" wireplumber >"$work/wireplumber.log" 2>&1 &
pids+=($!)
if [ "$pulse" -eq 1 ]; then
  command -v pipewire-pulse >/dev/null ||
    { echo "wayland_host.sh: skipped: pipewire-pulse is not installed" >&2; exit 77; }
  "${as_user[@]}" pipewire-pulse >"$work/pipewire-pulse.log" 2>&1 &
  pids+=($!)
  export PULSE_SERVER="unix:$run/pulse/native"
  pulse_up() { "${as_user[@]}" pactl info >/dev/null 2>&1; }
  wait_for "pipewire-pulse" pulse_up
fi

"${as_user[@]}" env LD_PRELOAD="$work/shim.so" /usr/libexec/xdg-desktop-portal-wlr -l INFO \
  >"$work/portal-wlr.log" 2>&1 &
pids+=($!)
wait_for "the wlroots portal backend" on_bus org.freedesktop.impl.portal.desktop.wlr
"${as_user[@]}" /usr/libexec/xdg-desktop-portal >"$work/portal.log" 2>&1 &
pids+=($!)
wait_for "the portal" on_bus org.freedesktop.portal.Desktop
# The session manager links the program's stream to the portal's node.
wp_up() { "${as_user[@]}" pw-cli ls Client 2>/dev/null | grep -q 'application.name = "WirePlumber"'; }
wait_for "wireplumber" wp_up
echo "wayland_host.sh: desktop up in $((($(date +%s%N) - started) / 1000000)) ms" >&2

set +e
"${as_user[@]}" "$@"
rc=$?
if [ $rc -ne 0 ] && [ $rc -ne 77 ]; then
  echo "wayland_host.sh: the command ended with $rc; logs of the desktop:" >&2
  for f in "$work"/*.log; do echo "== $f" >&2; tail -n 30 "$f" >&2; done
fi
exit $rc
