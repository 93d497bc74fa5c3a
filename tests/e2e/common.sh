# Shared by the end-to-end scripts (sourced).

# Id of the first visible window whose name contains $1, waiting up to 20 s.
wait_window() {
  local id
  for _ in $(seq 200); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# Waits up to 20 s for a TCP listener on port $1.
wait_listening() {
  for _ in $(seq 200); do
    ss -ltnH "sport = :$1" 2>/dev/null | grep -q . && return 0
    sleep 0.1
  done
  return 1
}
