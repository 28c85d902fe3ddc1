# Sourced: network namespaces for camera heads (or test peers), each joined to this machine by a veth
# pair whose far end is named eth0: camserver ties its sockets to eth0, and its VISCA port 52381 is
# then apart from the viewer's reply port 52381 here. Needs root and iproute2.
#   vor_netns_up NAME N  makes namespace NAME with the N-th /30 of 10.77.1.0/24 (N < 64) and sets
#                        VOR_HOST_IP (this machine's end) and VOR_NS_IP (eth0 inside).
#   vor_netns_down_all   removes every namespace and link made so.
VOR_NETNS_MADE=()

vor_netns_up() {
  local name=$1 n=$2 link
  link=vh$$x$n
  link=${link:0:15}
  VOR_HOST_IP=10.77.1.$((4 * n + 1))
  VOR_NS_IP=10.77.1.$((4 * n + 2))
  vor_netns_drop_stale "$VOR_HOST_IP"
  ip netns add "$name" || return 1
  VOR_NETNS_MADE+=("$name $link")
  ip link add "$link" type veth peer name eth0 netns "$name" || return 1
  ip addr add "$VOR_HOST_IP/30" dev "$link" &&
    ip link set "$link" up &&
    ip -n "$name" addr add "$VOR_NS_IP/30" dev eth0 &&
    ip -n "$name" link set eth0 up &&
    ip -n "$name" link set lo up
}

# A run killed before its clean-up leaves its link holding our address; its route would then take the
# traffic for the new namespace. Links whose making shell is gone are removed (their pair goes with them).
vor_netns_drop_stale() {
  local link pid
  for link in $(ip -o addr show to "$1" 2>/dev/null | awk '{ sub(/@.*/, "", $2); print $2 }'); do
    pid=${link#vh}
    pid=${pid%%x*}
    [[ $link == vh* && $pid =~ ^[0-9]+$ ]] || continue
    kill -0 "$pid" 2>/dev/null || ip link del "$link" 2>/dev/null || true
  done
}

vor_netns_down_all() {
  local entry
  for entry in "${VOR_NETNS_MADE[@]}"; do
    ip netns del "${entry% *}" 2>/dev/null
    # The pair usually went with the namespace.
    ip link del "${entry#* }" 2>/dev/null || true
  done
  VOR_NETNS_MADE=()
}
