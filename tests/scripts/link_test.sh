#!/usr/bin/env bash
# The shaped link of scripts/lib/link.sh against a namespace standing for the service's: a round trip
# through it shows the delay set, a narrowed rate holds a bulk transfer back, the shaping comes off a
# live link and back, a member's loopback reaches the far end's, and what a failing script made is gone after
# it, and a member's own loopback connections stay its own. Root and vde2 are needed; without them it says so and exits 77.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ "$(id -u)" != 0 ] || ! command -v vde_switch >/dev/null || ! command -v wirefilter >/dev/null; then
  echo "skipped: needs root and vde2's vde_switch and wirefilter (scripts/install-deps)"
  exit 77
fi
probe=$root/scripts/lib/link_probe.py
work=$(mktemp -d)
service_ns=quilo-linktest-$$
cleanup() {
  ip netns del "$service_ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ip netns add "$service_ns"
ip netns exec "$service_ns" ip link set lo up
failures=0
check() { # what, then a command that holds
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}
median() {
  sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# A spec's items become the wirefilter's commands; anything else is refused.
shapes=$(bash -c ". '$root/scripts/lib/session.sh'; link_shape delay=75,jitter=10,rate=1000,loss=1" | paste -sd';')
check "a spec's shaping: $shapes" [ "$shapes" = "delay 75+10U;loss 1;bandwidth 125000;chanbufsize 62500" ]
for bad in delay=abc speed=10 rate=1.5 delay loss=-1; do
  check "the link settings $bad are refused" bash -c ". '$root/scripts/lib/session.sh'; ! link_shape $bad 2>/dev/null"
done

# The links are made by a script of their own, which fails on purpose once its figures are taken:
# what it made must be gone after it.
cat >"$work/links.sh" <<SCRIPT
set -euo pipefail
echo \$\$ >"$work/links.pid"
. "$root/scripts/lib/session.sh"
out=$work
inside=(ip netns exec $service_ns)
link_tcp_ports=9,4433
link_up slow delay=60,jitter=10,loss=0
link_up quick delay=0
link_up narrow rate=800
echo "processes \$(pgrep -d, -f "$work/link-" || true)" >"$work/made"
\$slow_inside python3 "$probe" round-trips 127.0.0.1 9 >"$work/slow.rtt"
\$quick_inside python3 "$probe" round-trips 127.0.0.1 9 >"$work/quick.rtt"
# A member's loopback is the service's: what listens there is reached through the link.
ip netns exec $service_ns python3 -c '
import socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 4433)); s.listen(); print("ready", flush=True)
c, peer = s.accept(); c.sendall(b"x" * 300000); c.close()' >"$work/server.out" &
until grep -q ready "$work/server.out" 2>/dev/null; do sleep 0.1; done
# A program's connection to its own listener on the loopback, as the application makes one.
\$narrow_inside python3 -c '
import socket
l = socket.socket(); l.bind(("127.0.0.1", 0)); l.listen()
c = socket.create_connection(l.getsockname(), timeout=5); print("own", flush=True)' >"$work/own.out" 2>&1 || true
\$narrow_inside python3 -c '
import socket, time
s = socket.create_connection(("127.0.0.1", 4433), timeout=30); start = time.monotonic(); got = 0
while True:
    b = s.recv(65536)
    if not b: break
    got += len(b)
print(got, "%.2f" % (time.monotonic() - start))' >"$work/narrow.out"
link_received narrow >"$work/narrow.received"
link_sent narrow >"$work/narrow.sent"
links_shaped off
\$slow_inside python3 "$probe" round-trips 127.0.0.1 9 >"$work/off.rtt"
links_shaped on
\$slow_inside python3 "$probe" round-trips 127.0.0.1 9 >"$work/on.rtt"
false
SCRIPT
status=0
bash "$work/links.sh" >"$work/links.out" 2>&1 || status=$?
cat "$work/links.out"
check "the script that made the links failed as it was made to" [ "$status" = 1 ]

slow=$(median <"$work/slow.rtt")
quick=$(median <"$work/quick.rtt")
off=$(median <"$work/off.rtt")
on=$(median <"$work/on.rtt")
echo "round trips (median ms): 60+-10 ms each way $slow, no delay $quick; the first link unshaped $off, shaped again $on"
# A busy machine lengthens a round trip, never shortens it: the delay less its jitter, both ways, is
# the floor.
check "a round trip through a 60+-10 ms link takes 100 ms or more" awk "BEGIN { exit !($slow >= 100) }"
check "the round trip of a link without delay is shorter by the delay" awk "BEGIN { exit !($quick < $slow - 90) }"
check "a live link's shaping comes off" awk "BEGIN { exit !($off < $slow - 90) }"
check "and back on" awk "BEGIN { exit !($on >= 100) }"
read -r bytes seconds <"$work/narrow.out"
echo "300000 bytes through 800 kbit/s: $bytes in $seconds s"
check "the whole transfer came" [ "$bytes" = 300000 ]
# The service's end counts what the member sent over the link: here its requests and acknowledgements.
received=$(cat "$work/narrow.received")
echo "the service's end received $received bytes from the narrow link's member"
check "the service's end counts what the member sent" awk "BEGIN { exit !($received > 1000 && $received < 100000) }"
sent=$(cat "$work/narrow.sent")
check "the member's end counts what it sent into the link ($sent bytes)" awk "BEGIN { exit !($sent >= $received && $sent < 100000) }"
# 100 kB/s: three seconds at the rate, less what the link's queue held before the count began.
check "a narrowed link holds a transfer to its rate" awk "BEGIN { exit !($seconds >= 2.2) }"

check "a member's connection to its own loopback listener is its own" grep -qx own "$work/own.out"

read -r _ made <"$work/made"
check "the links ran their own processes" [ -n "$made" ]
left=$(pgrep -f "$work/link-" || true)
check "no process of the links is left: ${left:-none}" [ -z "$left" ]
# Only this script's: another test's links may be up beside it.
links_pid=$(cat "$work/links.pid")
check "no namespace of the links is left" bash -c "! ip netns list | grep -q '^quilo-$links_pid-'"
check "the service's ends of the links are gone" bash -c "! ip netns exec $service_ns ip -o link show | grep -q qlk"
check "the service's loopback rules are gone" bash -c "! ip netns exec $service_ns nft list tables | grep -q quilo_link"
echo "$((19 - failures)) passed, $failures failed"
[ "$failures" = 0 ]
