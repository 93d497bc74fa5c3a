#!/usr/bin/env bash
# Runs a command on the teacher host of a private two-host LAN: two network
# namespaces joined by a veth pair, with nothing else on the wire.
#
#   teacher host: lan0 10.77.0.1/24 and 10.78.0.1/24 (the command runs here)
#   console host: lan0 10.77.0.2/24 and 10.77.0.3/24 (two consoles), and 10.0.0.5 and
#                 203.0.113.5 (a private and a public one), which the teacher host
#                 reaches by host routes
#
# Both hosts have loopback up and the multicast route 224.0.0.0/4 on lan0.
# The console namespace is open on descriptor 9 (KESTOVA_CONSOLE_NETNS_FD), so a
# thread of the command can enter it with setns(2). The namespace names are dropped
# as soon as the descriptors are open: the namespaces live exactly as long as the
# command and this script, whatever way they end, and nothing is left to clean up.
#
#   two_hosts.sh -- command [args...]
# Exit code 77 (skipped) when the machine cannot make namespaces (not root, no ip).
set -euo pipefail

[ "${1:-}" = "--" ] && shift
[ $# -gt 0 ] || { echo "two_hosts.sh: no command" >&2; exit 2; }

if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null || ! command -v nsenter >/dev/null; then
  echo "two_hosts.sh: skipped: private network namespaces need root, iproute2 and nsenter" >&2
  exit 77
fi

. "$(dirname "${BASH_SOURCE[0]}")/../harness/time_scale.sh"

teacher="kdt$$_$RANDOM"
console="kdc$$_$RANDOM"
drop_names() {
  ip netns del "$teacher" 2>/dev/null || true
  ip netns del "$console" 2>/dev/null || true
}
trap drop_names EXIT INT TERM

ip netns add "$teacher"
ip netns add "$console"
ip -n "$teacher" link add lan0 type veth peer name lan0 netns "$console"
for host in "$teacher" "$console"; do
  ip -n "$host" link set lo up
  ip -n "$host" link set lan0 up
done
ip -n "$teacher" addr add 10.77.0.1/24 dev lan0
ip -n "$teacher" addr add 10.78.0.1/24 dev lan0
ip -n "$console" addr add 10.77.0.2/24 dev lan0
ip -n "$console" addr add 10.77.0.3/24 dev lan0
for a in 10.0.0.5 203.0.113.5; do
  ip -n "$console" addr add "$a/32" dev lan0
  ip -n "$teacher" route add "$a/32" dev lan0
done
for host in "$teacher" "$console"; do
  ip -n "$host" route add 224.0.0.0/4 dev lan0
done

exec 8</run/netns/"$teacher" 9</run/netns/"$console"
drop_names
trap - EXIT INT TERM

export KESTOVA_NETNS="two-hosts" KESTOVA_CONSOLE_NETNS_FD=9
export KESTOVA_TEACHER_ADDRS="10.77.0.1 10.78.0.1" KESTOVA_CONSOLE_ADDRS="10.77.0.2 10.77.0.3"
export KESTOVA_CONSOLE_PRIVATE_ADDR=10.0.0.5 KESTOVA_CONSOLE_PUBLIC_ADDR=203.0.113.5
set +e
nsenter --net=/proc/$$/fd/8 -- "$@" 8<&-
exit $?
