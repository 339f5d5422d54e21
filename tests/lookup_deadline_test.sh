#!/usr/bin/env bash
# A name server that never answers: the open gives up at its own deadline
# (3 s), not at the resolver's (10 s and more), and says why. Run in a network
# and mount namespace of the test's own, where /etc/resolv.conf names a
# server on its loopback that reads every question and answers none; the
# machine's own settings are not touched.
#   lookup_deadline_test.sh OVIK3CTL
set -euo pipefail
ctl=$1
if ! unshare -rnm true 2>/dev/null; then
    echo "no namespaces of the test's own here: skipped"
    exit 77
fi
work=$(mktemp -d /tmp/ovik3-lookup-XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "nameserver 127.0.0.1" >"$work/resolv.conf"
unshare -rnm bash -s "$ctl" "$work" <<'INSIDE'
set -euo pipefail
ctl=$1 work=$2
ip link set lo up
mount --bind "$work/resolv.conf" /etc/resolv.conf
python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
open(sys.argv[1], "w").close()
while True:
    s.recvfrom(512)
' "$work/listening" &
silent=$!
trap 'kill $silent' EXIT
for _ in $(seq 100); do [ -e "$work/listening" ] && break; sleep 0.05; done
begin=$(date +%s%N)
status=0
out=$(OVIK3_SYSTEM_CONF=/nonexistent XDG_CONFIG_HOME=/nonexistent \
    "$ctl" --lang en --device rfc2217://stand7.example:4001 id 5 2>&1) || status=$?
ms=$((($(date +%s%N) - begin) / 1000000))
echo "$out"
echo "ended after $ms ms with $status"
[ "$status" = 1 ] && [ "$ms" -lt 4500 ] &&
    echo "$out" | grep -q 'no answer from the name server for stand7.example within 3 s' ||
    { echo "FAIL: the lookup was not held to the open's deadline"; exit 1; }
echo "ok   a name server that never answers costs the open's 3 s"
INSIDE
