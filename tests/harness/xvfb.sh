# Sourced by the test harness scripts.
#
# start_xvfb WxH WORK_DIR [COMMAND PREFIX...]: starts Xvfb on a free display (run through the
# prefix, e.g. "ip netns exec NS"), appends its pid to the caller's array pids and exports
# DISPLAY once the server answers. Returns 1, with the server's log on stderr, when it did
# not start.
#
# -noreset: by default the server resets when its last client goes, and a client that
# connects during the reset (the next copy of the program, a start right after a test's
# scene ended) hangs or is refused. A desktop's X server never resets between programs.
start_xvfb() {
  local size=$1 dir=$2 n="" xvfb
  shift 2
  . "$(dirname "${BASH_SOURCE[0]}")/time_scale.sh"
  # Emptied first: a server started again in the same folder would otherwise be read off the
  # number its killed forerunner left there, before it listens.
  exec 3>"$dir/displayfd"
  "$@" Xvfb -displayfd 3 -noreset -screen 0 "${size}x24" -nolisten tcp >"$dir/xvfb.log" 2>&1 &
  xvfb=$!
  pids+=("$xvfb")
  exec 3>&-
  # The display number is written once the server listens; up to 10 s times the scale.
  for _ in $(seq $((200 * KESTOVA_TIME_SCALE))); do
    [ -s "$dir/displayfd" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.05
  done
  n=$(tr -dc '0-9' <"$dir/displayfd")
  if [ -n "$n" ] && "$@" timeout $((10 * KESTOVA_TIME_SCALE)) xdpyinfo -display ":$n" >/dev/null 2>&1; then
    export DISPLAY=":$n"
    return 0
  fi
  cat "$dir/xvfb.log" >&2
  return 1
}
