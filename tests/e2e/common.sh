# Shared by the end-to-end scripts (sourced).

. "$(dirname "${BASH_SOURCE[0]}")/../harness/time_scale.sh"

# For a script that runs the whole program on the test host of sandbox.sh --xvfb --pulse:
# with $work and $src set: the array pids, fail() (with the tail of each copy's log), the
# clean-up on exit (KEEP=1 leaves $work for a look) and the environment of the copies.
whole_program_host() {
  pids=()
  trap whole_program_cleanup EXIT
  [ -n "${DISPLAY:-}" ] && [ -n "${PULSE_SERVER:-}" ] || fail "needs sandbox.sh --xvfb and --pulse"
  # The programs show their windows on the test host's display, not offscreen.
  unset QT_QPA_PLATFORM
  # Under the sanitizer build, leaks inside the X11 platform's system libraries are not ours.
  export LSAN_OPTIONS="suppressions=$src/tests/app/lsan.supp"
}
whole_program_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
# A script's own fail() stays.
if ! declare -F fail >/dev/null; then
  fail() {
    echo "FAILED: $*" >&2
    for log in "$work"/*/program.log; do
      [ -s "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
    done
    exit 1
  }
fi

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
# $3, when given, is its nFrameRate.
# Uses $work, $build, the array pids and the caller's fail(); sets program_pid.
start_copy() {
  local dir=$work/$1 choice=$2 id
  mkdir -p "$dir"
  cp "$build/kestova-live" "$dir/"
  {
    printf '[onvif]\nsID=4711\nsAsk=KESTOVA-E2E-PROBE\n'
    [ -z "${3:-}" ] || printf 'nFrameRate=%s\n' "$3"
    printf '[CaptureAudio]\nAudio=1\n'
    # More settings from the caller, e.g. a [Console] section.
    printf '%b' "${start_copy_ini:-}"
  } >"$dir/onvif.ini"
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
