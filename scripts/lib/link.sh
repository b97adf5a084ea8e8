# A shaped link between a member and the local service, sourced by scripts/lib/session.sh: the
# member gets a network namespace of its own, joined to the service's through a tap in each and,
# between them, a vde_switch hub and a wirefilter that delays, limits the rate and loses packets in
# both directions (this kernel has no netem).
#
#   link_up NAME SPEC   SPEC: delay=MS,jitter=MS,rate=KBIT,loss=PERCENT, each optional
#
# The service listens on its namespace's loopback only and hands out loopback candidates, so the
# member's namespace sends over the link (nftables' nat) what it addresses to the service's TCP ports
# on 127.0.0.0/8 (link_tcp_ports, from what the service printed unless set) and every datagram to
# 127.0.0.0/8 (the reflector's ports are its legs' own), and the service's end hands it to its own
# loopback; neither program knows. A program's connections to its own loopback listeners stay its own.
# link_up sets NAME_inside (the command prefix that enters the member's namespace) and NAME_link (the
# wirefilter's management socket, for link_set). Everything it makes ends with the script: its
# processes are on `pids`, stopped by link_down (the EXIT trap) before it removes the namespaces, taps
# and rules.

link_count=0
declare -A link_specs=()
link_names=()
link_service_ends=()
link_members=()

# Checks a link's spec; prints the wirefilter's management commands that shape it, one a line.
link_shape() {
  local spec=$1 item key value delay=0 jitter=0 rate=0 loss=0
  local IFS=,
  for item in $spec; do
    key=${item%%=*}
    value=${item#*=}
    [[ $item == *=* && $value =~ ^[0-9]+([.][0-9]+)?$ ]] || { echo "bad link item: $item" >&2; return 2; }
    case $key in
      delay) delay=$value ;;
      jitter) jitter=$value ;;
      rate) [[ $value =~ ^[0-9]+$ ]] || { echo "bad link rate: $value" >&2; return 2; }; rate=$value ;;
      loss) loss=$value ;;
      *) echo "bad link item: $item" >&2; return 2 ;;
    esac
  done
  # The delay is each way's; the jitter spreads it evenly either side.
  echo "delay $delay+${jitter}U"
  echo "loss $loss"
  # Kbit/s to the wirefilter's bytes a second; the queue holds half a second of it, as a bottleneck's
  # buffer would, so that a sender above the rate loses packets instead of queuing without end.
  if [ "$rate" != 0 ]; then
    echo "bandwidth $((rate * 125))"
    echo "chanbufsize $((rate * 125 / 2 > 16384 ? rate * 125 / 2 : 16384))"
  fi
}
# What takes a link's shaping off, for a window to compare with.
link_unshaped="delay 0
loss 0
bandwidth 0"

link_up() {
  local name=$1 spec=$2 dir index
  step="make the shaped link for $name ($spec)"
  for program in vde_switch wirefilter nft; do
    command -v "$program" >/dev/null || fail "$program is not installed (scripts/install-deps)"
  done
  link_count=$((link_count + 1))
  index=$link_count
  dir=$out/link-$name
  mkdir -p "$dir"
  link_shape "$spec" >"$dir/shape" || fail "bad --link $spec"
  local netns=quilo-$$-$name tap=qlk$index near=10.254.$index.1 far=10.254.$index.2
  local ports=${link_tcp_ports:-$(sed -n 's/^\(wss\|xmpp\|turn\) [^ ]*:\([0-9][0-9]*\).*/\2/p' "$out/service.out" | paste -sd,)}
  [ -n "$ports" ] || fail "no ports of the service to carry over the link"
  ip netns add "$netns" || fail "no network namespace for $name"
  link_names+=("$netns")
  link_service_ends+=("$index")
  local member=(ip netns exec "$netns") service=("${inside[@]}")
  # The member's end: its loopback, the tap the hub drives and the address across.
  "${member[@]}" sh -e -c "
    ip link set lo up
    ip tuntap add dev $tap mode tap
    ip addr add $far/24 dev $tap
    ip link set $tap up
    sysctl -q -w net.ipv4.conf.all.route_localnet=1 net.ipv4.conf.$tap.route_localnet=1
    sysctl -q -w net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.$tap.rp_filter=0
    sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.lo.disable_ipv6=1
    nft -f - <<EOF
table ip quilo_link {
  chain out {
    type nat hook output priority -100;
    ip daddr 127.0.0.0/8 meta l4proto udp dnat to $near;
    ip daddr 127.0.0.0/8 tcp dport { $ports } dnat to $near;
  }
  chain post { type nat hook postrouting priority 100; oifname $tap masquerade; }
}
EOF
  " >"$dir/setup.log" 2>&1 || fail "the member's end of the link: $(cat "$dir/setup.log")"
  # The service's end: its tap, and what comes in on it handed to the loopback.
  "${service[@]}" sh -e -c "
    ip tuntap add dev $tap mode tap
    ip addr add $near/24 dev $tap
    ip link set $tap up
    sysctl -q -w net.ipv4.conf.all.route_localnet=1 net.ipv4.conf.$tap.route_localnet=1
    sysctl -q -w net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.$tap.rp_filter=0
    nft -f - <<EOF
table ip quilo_link_$index {
  counter received { }
  chain count { type filter hook prerouting priority -150; iifname $tap counter name received; }
  chain pre { type nat hook prerouting priority -100; iifname $tap ip daddr $near dnat to 127.0.0.1; }
}
EOF
  " >>"$dir/setup.log" 2>&1 || fail "the service's end of the link: $(cat "$dir/setup.log")"
  # Both read a console on standard input and end at its end: a FIFO each holds open itself never
  # ends.
  mkfifo "$dir/switch.console" "$dir/filter.console"
  "${member[@]}" vde_switch --hub --tap "$tap" --sock "$dir/switch" <>"$dir/switch.console" >"$dir/switch.log" 2>&1 &
  pids+=($!)
  local end=$((SECONDS + 20))
  until [ -S "$dir/switch/ctl" ]; do
    [ $SECONDS -lt "$end" ] || fail "vde_switch made no socket: $(cat "$dir/switch.log")"
    sleep 0.1
  done
  "${service[@]}" wirefilter -v "$dir/switch:tap://$tap" -M "$dir/filter.mgmt" -f "$dir/shape" \
    <>"$dir/filter.console" >"$dir/filter.log" 2>&1 &
  pids+=($!)
  local wire=$!
  end=$((SECONDS + 20))
  until [ -S "$dir/filter.mgmt" ]; do
    [ $SECONDS -lt "$end" ] && kill -0 "$wire" 2>/dev/null || fail "wirefilter did not start: $(cat "$dir/filter.log")"
    sleep 0.1
  done
  # ARP across is the first thing through, delayed like the rest: waited for here, not in a call.
  "${member[@]}" python3 "$lib/link_probe.py" round-trips "$near" 1 20 >"$dir/first.rtt" 2>&1 ||
    fail "nothing crosses the link of $name: $(cat "$dir/first.rtt")"
  link_members+=("$name")
  printf -v "${name}_link_index" %s "$index"
  printf -v "${name}_inside" %s "nsenter --net=/run/netns/$netns"
  printf -v "${name}_link" %s "$dir/filter.mgmt"
  tails+=("$dir/filter.log")
}

# A script's --link argument, "[MEMBER:]SPEC", into link_specs (an associative array the script
# declares): the MEMBER's own, one of those named after it, or each one's without one of its own.
link_argument() {
  local argument=$1 member
  shift
  for member in "$@"; do
    if [ "${argument%%:*}" = "$member" ]; then
      link_specs[$member]=${argument#*:}
      return
    fi
  done
  case $argument in
    *:*) echo "a link of an unknown member: $argument (members: $*)" >&2; return 2 ;;
  esac
  link_specs[all]=$argument
}
# Each member's link as link_specs says; sets enter_NAME, the command prefix that puts a program of
# the member where its link starts (the service's namespace without one), and delay_NAME, its link's
# delay each way in ms.
links_up() {
  local name spec
  for name in "$@"; do
    spec=${link_specs[$name]:-${link_specs[all]:-}}
    if [ -n "$spec" ]; then
      link_up "$name" "$spec"
      local inside_var=${name}_inside
      read -r -a "enter_$name" <<<"${!inside_var}"
      printf -v "delay_$name" %s "$(sed -n 's/^delay \([0-9.]*\)+.*/\1/p' "$out/link-$name/shape")"
    else
      read -r -a "enter_$name" <<<"${inside[*]}"
      printf -v "delay_$name" %s 0
    fi
  done
}

# Changes a live link: link_set SOCKET COMMAND..., a wirefilter management command such as
# "bandwidth 500000" (bytes a second).
link_set() {
  python3 "$lib/link_probe.py" manage "$@"
}
# The bytes the service's end of the member's link has received from it so far: what the member sent
# that the link let through.
link_received() {
  local index_var=${1}_link_index
  "${inside[@]}" nft list counter ip "quilo_link_${!index_var}" received | sed -n 's/.* bytes \([0-9]*\).*/\1/p'
}
# The bytes the member's end of its link has sent into it so far: what the member offered the link.
link_sent() {
  local index_var=${1}_link_index inside_var=${1}_inside
  ${!inside_var} ip -j -s link show dev "qlk${!index_var}" |
    python3 -c 'import json, sys; print(json.load(sys.stdin)[0]["stats64"]["tx"]["bytes"])'
}
# Every link shaped as its settings say (on) or not at all (off).
links_shaped() {
  local name socket command
  for name in "${link_members[@]}"; do
    socket=${name}_link
    while read -r command; do
      [ -z "$command" ] || link_set "${!socket}" "$command" >/dev/null || return 1
    done < <(if [ "$1" = on ]; then cat "$out/link-$name/shape"; else echo "$link_unshaped"; fi)
  done
}

# Ends the links' processes, then their namespaces and the service's ends, where its namespace
# outlives them.
link_down() {
  stop_all
  local netns index
  for netns in "${link_names[@]}"; do
    ip netns del "$netns" 2>/dev/null || true
  done
  for index in "${link_service_ends[@]}"; do
    "${inside[@]}" ip link del "qlk$index" 2>/dev/null || true
    "${inside[@]}" nft delete table ip "quilo_link_$index" 2>/dev/null || true
  done
  link_names=()
  link_service_ends=()
}
trap link_down EXIT
