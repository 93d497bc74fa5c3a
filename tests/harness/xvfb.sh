# Sourced by the test harness scripts.
#
# start_xvfb WxH WORK_DIR [COMMAND PREFIX...]: starts Xvfb on a free display (run through the
# prefix, e.g. "ip netns exec NS"), appends its pid to the caller's array pids and exports
# DISPLAY. Returns 1, with the server's log on stderr, when it did not start.
start_xvfb() {
  local size=$1 dir=$2 n
  shift 2
  exec 3<>"$dir/displayfd"
  "$@" Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp >"$dir/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    [ -s "$dir/displayfd" ] && break
    sleep 0.05
  done
  n=$(tr -dc '0-9' <"$dir/displayfd")
  exec 3>&-
  [ -n "$n" ] || { cat "$dir/xvfb.log" >&2; return 1; }
  export DISPLAY=":$n"
}
