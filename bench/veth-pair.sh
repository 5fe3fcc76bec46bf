# Sourced by the capture benchmarks: two network namespaces of the run's own
# joined by a veth pair, with no default route, removed on exit with
# everything the run started (capturer_pid, sink_pid) and its work folder.
#
# veth_pair_up TAG: makes them; sets ns_a, ns_b, dev_a, dev_b, addr_a,
# addr_b and work (a temporary folder, mode 0755). IPv6 is off on both sides:
# nothing but the benchmark's traffic and a few ARP frames cross the link.

capturer_pid=
sink_pid=

veth_pair_cleanup() {
  # Under set -e a failing last command would end the clean-up early.
  if [[ -n $capturer_pid ]]; then pkill -P "$capturer_pid" 2>/dev/null || true; fi
  for pid in $capturer_pid $sink_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  ip -n "$ns_a" link del "$dev_a" 2>/dev/null || true
  ip netns del "$ns_a" 2>/dev/null || true
  ip netns del "$ns_b" 2>/dev/null || true
  rm -rf "$work"
}

veth_pair_up() {
  # The pid in the names lets the capture tests remove what a killed run left.
  ns_a="vantor-$$-$1-a"
  ns_b="vantor-$$-$1-b"
  dev_a=vla
  dev_b=vlb
  addr_a=10.231.255.1
  addr_b=10.231.255.2
  work=$(mktemp -d)
  chmod 0755 "$work"
  trap veth_pair_cleanup EXIT
  trap 'exit 130' INT TERM
  ip netns add "$ns_a"
  ip netns add "$ns_b"
  for ns in "$ns_a" "$ns_b"; do
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 \
      net.ipv6.conf.default.disable_ipv6=1 2>/dev/null || true
  done
  ip link add "$dev_a" netns "$ns_a" type veth peer name "$dev_b" netns "$ns_b"
  ip -n "$ns_a" addr add "$addr_a/24" dev "$dev_a"
  ip -n "$ns_b" addr add "$addr_b/24" dev "$dev_b"
  local side
  for side in "$ns_a $dev_a" "$ns_b $dev_b"; do
    set -- $side
    ip -n "$1" link set lo up
    ip -n "$1" link set "$2" up
  done
  # Resolve A once, so the first packets of a run do not wait for ARP.
  ip netns exec "$ns_b" ping -c 1 -W 2 "$addr_a" >/dev/null
}

# wait_for FILE PATTERN: until PATTERN shows up in FILE (10 s at most).
wait_for() {
  local tries=0
  until grep -q "$2" "$1" 2>/dev/null; do
    ((++tries < 200)) || return 1
    sleep 0.05
  done
}

# Runs what follows as the user nobody with no capability, as users run Vantor.
as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all)

# The user + system CPU seconds GNU time wrote to FILE (-f "%U %S").
cpu_seconds() { awk '/^[0-9.]+ [0-9.]+$/ { printf "%.2f", $1 + $2 }' "$1"; }
