# Sourced by a script that runs on a private test host of its own.
#
#   rerun_on_test_host [sandbox.sh options] -- "$0" [args...]
#
# Unless the script already runs there, replaces it by itself inside sandbox.sh.
rerun_on_test_host() {
  [ "${KESTOVA_TEST_HOST_OF:-}" = "$0" ] && return 0
  exec env KESTOVA_TEST_HOST_OF="$0" "$(dirname "${BASH_SOURCE[0]}")/sandbox.sh" "$@"
}
