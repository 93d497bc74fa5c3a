# Shared by the checks of the whole program under Wine (sourced), which run inside
# harness/sandbox.sh --xvfb (own network namespace and X display):
#   wine_live.sh, wine_update.sh, wine_installer.sh WIN_BUILD LINUX_BUILD EXE [more]
# WIN_BUILD holds the booted Wine prefix and the helpers of tests/windows; LINUX_BUILD the
# console tool, the recording check and the scene; EXE the program.
# Sets $work (removed on exit unless KEEP=1), the array pids, fail() and the helpers below.
set -euo pipefail
win_build=$(realpath "$1")
linux_build=$(realpath "$2")
exe=$(realpath "$3")
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$src/tests/harness/time_scale.sh"
scale=$KESTOVA_TIME_SCALE
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
[ -n "${DISPLAY:-}" ] || { echo "$0: run it inside sandbox.sh --xvfb" >&2; exit 2; }
booted=$win_build/wineprefix
[ -f "$booted/.kestova-booted" ] || { echo "$0: no booted Wine prefix in $win_build" >&2; exit 2; }
work=$(mktemp -d /tmp/kestova-wine.XXXXXX)
# Each check has a copy of the booted prefix of its own, so nothing one leaves behind (an
# installation, a file in C:\) reaches another: links to the files, which Wine only reads,
# and copies of the registry, which it rewrites.
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cp -al "$booted" "$WINEPREFIX"
for f in "$booted"/*.reg; do cp --remove-destination "$f" "$WINEPREFIX/"; done
drive_c=$WINEPREFIX/drive_c
appdata=$drive_c/users/$(id -un)/AppData/Roaming
app_title="Kestova桌面直播"
pids=()
program_pid=""
now_ms() { date +%s%3N; }

wine_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # Whatever still runs in the prefix, a box that waits for a click included.
  "$wineserver" -k 2>/dev/null || true
  wait 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap wine_cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  for log in "$work"/*.log "$work"/*/program.log; do
    [ -s "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
  done
  exit 1
}

# A Windows program of the prefix or of a Unix path, ended after $1 seconds times the scale
# (a Qt fatal box or a hung start must not wait for ever).
win() {
  local seconds=$1
  shift
  timeout -k 5 $((seconds * scale)) "$wine" "$@"
}
# The console output of a Windows program, as UTF-8. Wine writes it in the code page of the
# locale, and its default one turns Chinese names into question marks; GBK holds them.
win_text() {
  local seconds=$1
  shift
  env LC_ALL=zh_CN.UTF-8 timeout -k 5 $((seconds * scale)) "$wine" "$@" |
    iconv -f GBK -t UTF-8 | tr -d '\r'
}
window_tool() { win 45 "$win_build/kestova-window-tool.exe" "$@"; }

# Waits up to 20 s times the scale for a TCP listener on port $1.
wait_listening() {
  for _ in $(seq $((200 * scale))); do
    ss -ltnH "sport = :$1" 2>/dev/null | grep -q . && return 0
    sleep 0.1
  done
  return 1
}

# Starts the program $1 with wine, its log into $3 (default: program.log beside it), ended by
# force after $2 seconds times the scale; answers the resolution dialog by closing it (which
# keeps its choice, 1080p), closes any box the start shows (no sound device, say: it waits
# for a click) and returns once the main window shows and the console port listens.
# Sets program_pid.
start_program() {
  local program=$1 limit=$2 log=${3:-$(dirname "$1")/program.log} dir
  dir=$(dirname "$program")
  (cd "$dir" && exec timeout -k 5 $((limit * scale)) "$wine" "$program") >"$log" 2>&1 &
  program_pid=$!
  pids+=("$program_pid")
  window_tool close "选择视频分辨率" $((30 * scale)) || fail "$program: no resolution dialog"
  for _ in $(seq $((40 * scale))); do
    kill -0 "$program_pid" 2>/dev/null || fail "$program: the program ended during its start"
    if window_tool close --owned "$app_title" 0; then
      echo "$program: a box during the start, closed"
    elif window_tool shown --unowned "$app_title" && ss -ltnH "sport = :37021" | grep -q .; then
      return 0
    fi
    sleep 0.5
  done
  fail "$program: no main window with the console port listening"
}

# Closes the main window by WM_CLOSE, as its close button does, once no console receives,
# and expects the program to end within 10 s times the scale, with exit code 0.
close_program() {
  local t0 rc=0
  # A close while a console still receives asks first; the end of a recording reaches the
  # window's state about a second later.
  for _ in $(seq $((20 * scale))); do
    window_tool shown --unowned "$app_title - 等待导播台连接" && break
    sleep 0.5
  done
  t0=$(now_ms)
  window_tool close --unowned "$app_title" 5 || fail "no main window to close"
  for _ in $(seq $((100 * scale))); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$program_pid" 2>/dev/null && fail "the program did not end within $((10 * scale)) s of WM_CLOSE"
  wait "$program_pid" || rc=$?
  echo "WM_CLOSE to end: $(($(now_ms) - t0)) ms, exit code $rc"
  [ "$rc" -eq 0 ] || fail "exit code $rc after WM_CLOSE"
}
