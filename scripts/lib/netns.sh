# Shared by scripts/test and scripts/bench (sourced, not run): running a command in a private network namespace
# whose only way out is a counted sink.
#
# Inside the namespace loopback is up (127.0.0.0/8 is routed to lo) and the default route leads into a veth
# pair: one end, korva-sink, holds 198.18.0.1/30 (a range kept for network tests) and a permanent neighbour
# 198.18.0.2 that the route goes through, IPv6 is off on both ends, so nothing but a packet a program sends to
# an address outside loopback is ever transmitted there. A packet to a forgotten default or to a broadcast
# address therefore really leaves the program and ends in the pair, where its transmit counter sees it.

korva_sink_device=korva-sink

# korva_netns_command: prints the command that enters a private network namespace (as root, or through a user
# namespace), or nothing where the machine allows none.
korva_netns_command() {
  local candidate
  for candidate in "unshare -n" "unshare -rn"; do
    if $candidate sh -c 'ip link set lo up' 2>/dev/null; then
      echo "$candidate"
      return 0
    fi
  done
}

# korva_in_sink_namespace NAME COMMAND ...: runs COMMAND in a new private namespace with the sink and fails when
# the command fails or when anything was transmitted into the sink (its count, and with tcpdump the
# destinations, are printed). NAME names the run in what is printed. Falls back to the machine's network, saying
# so, where no namespace is allowed, and to a namespace with loopback only where the sink cannot be made.
korva_in_sink_namespace() {
  local name=$1
  shift
  local netns
  read -ra netns <<<"$(korva_netns_command)"
  if [ ${#netns[@]} -eq 0 ]; then
    echo "$name: no private network namespace here (unshare -n not allowed); it runs in the machine's network"
    "$@"
    return
  fi
  "${netns[@]}" bash "$KORVA_ROOT/scripts/lib/sink-namespace" "$name" "$@"
}

KORVA_ROOT=${KORVA_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
