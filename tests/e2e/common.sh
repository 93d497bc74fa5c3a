# Shared by the end-to-end scripts (sourced).

. "$(dirname "${BASH_SOURCE[0]}")/../harness/time_scale.sh"

# Id of the first visible window whose name contains $1, waiting up to 20 s times the scale.
wait_window() {
  local id
  for _ in $(seq $((200 * KESTOVA_TIME_SCALE))); do
    id=$(timeout 5 xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# Waits up to 20 s times the scale for a TCP listener on port $1.
wait_listening() {
  for _ in $(seq $((200 * KESTOVA_TIME_SCALE))); do
    ss -ltnH "sport = :$1" 2>/dev/null | grep -q . && return 0
    sleep 0.1
  done
  return 1
}

# Focuses window $1 and types the keys that follow. The focus wait is bounded and tried again:
# a window that is mapped but not yet ready for the focus would otherwise hang the run.
send_keys() {
  local id=$1
  shift
  for _ in 1 2 3 4 5; do
    timeout 4 xdotool windowfocus --sync "$id" key "$@" && return 0
    sleep 0.2
  done
  return 1
}

# Starts a fresh copy of kestova-live in folder $work/$1, sound on, and answers its
# resolution dialog: 1080p as it opens, or 720p chosen from the keyboard first (the arrow key reaches r1 when r2 has
# the focus, the space bar selects r1 when it has it, as it has when the dialog opens).
# Uses $work, $build, the array pids and the caller's fail(); sets program_pid.
start_copy() {
  local dir=$work/$1 choice=$2 id
  mkdir -p "$dir"
  cp "$build/kestova-live" "$dir/"
  printf '[onvif]\nsID=4711\n[CaptureAudio]\nAudio=1\n' >"$dir/onvif.ini"
  (cd "$dir" && exec ./kestova-live) >"$dir/program.log" 2>&1 &
  program_pid=$!
  pids+=("$program_pid")
  id=$(wait_window "选择视频分辨率") || fail "$1: no resolution dialog"
  if [ "$choice" = 720 ]; then
    send_keys "$id" Up space || fail "$1: the dialog took no keys"
    sleep 0.2
  fi
  send_keys "$id" Return || fail "$1: the dialog took no keys"
  wait_listening 37021 || fail "$1: the console port does not listen"
}
