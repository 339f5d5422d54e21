#!/usr/bin/env bash
# ovik3ctl over a real ser2net on 127.0.0.1, in front of the simulator: RFC
# 2217 and raw TCP, each with its own simulated line. ser2net runs only with
# a configuration this test writes, checked to name only the test's own
# pseudo-terminals (its stock one leads to this machine's console).
# Then the shipped example, pointed at the test's line and loopback ports.
#   ser2net_test.sh OVIK3CTL OVIK3_SIM EXAMPLE
set -euo pipefail
ctl=$1 sim=$2 example=$3
command -v ser2net >/dev/null || { echo "ser2net is not installed"; exit 1; }
work=$(mktemp -d /tmp/ovik3-ser2net-XXXXXX)
. "$(dirname "$0")/support/script_test.sh"
# The port, within 5 s, as the system's table of sockets shows it: a trial
# connection would be a client of its own, and ser2net answers the client
# right after one that left with "Port already in use".
listening() {
    for _ in $(seq 100); do
        [ -n "$(ss -Hltn "sport = :$1")" ] && return 0
        sleep 0.05
    done
}

ptys=()
for kind in rfc2217 raw; do
    "$sim" --no-pacing --device 2 --device 5:ZEB-OVIK3-0005 --link "$work/$kind" \
        --trace "$work/$kind.sim" >"$work/$kind.out" 2>&1 &
    pids+=("$!")
    for _ in $(seq 100); do [ -s "$work/$kind.out" ] && break; sleep 0.05; done
    ptys+=("$(head -n 1 "$work/$kind.out")")
done
rfc_port=$(free_port)
raw_port=$(free_port)
cat >"$work/ser2net.yaml" <<YAML
%YAML 1.1
---
connection: &rfc2217
    accepter: telnet(rfc2217),tcp,127.0.0.1,$rfc_port
    connector: serialdev,${ptys[0]},9600o71,local
connection: &raw
    accepter: tcp,127.0.0.1,$raw_port
    connector: serialdev,${ptys[1]},9600o71,local
YAML
# Nothing but the test's own lines, and only on the loopback.
while read -r device; do
    [ "$device" = "${ptys[0]}" ] || [ "$device" = "${ptys[1]}" ] ||
        { echo "the configuration names $device"; exit 1; }
done < <(sed -n 's/.*connector: serialdev,\([^,]*\),.*/\1/p' "$work/ser2net.yaml")
if grep 'accepter:' "$work/ser2net.yaml" | grep -qv '127\.0\.0\.1'; then
    echo "the configuration listens beyond 127.0.0.1"
    exit 1
fi
ser2net -n -d -c "$work/ser2net.yaml" >"$work/ser2net.log" 2>&1 &
pids+=("$!")
listening "$raw_port"

# ovik3ctl with the device URL, then the command. In the background, $! is
# ovik3ctl itself (env runs it in its own place), so that a signal reaches it.
run() {
    local url=$1
    shift
    env OVIK3_SYSTEM_CONF=/nonexistent XDG_CONFIG_HOME=/nonexistent "$ctl" --device "$url" "$@"
}
for url in "rfc2217://127.0.0.1:$rfc_port" "socket://127.0.0.1:$raw_port"; do
    out=$(run "$url" id 5 2>&1) && [ "$out" = ZEB-OVIK3-0005 ] || fail "$url id 5: $out"
    out=$(run "$url" scan 2>&1) && echo "$out" | grep -q '^2 ZEB-OVIK3-SIM-2$' &&
        echo "$out" | grep -q '^5 ZEB-OVIK3-0005$' || fail "$url scan: $out"
    out=$(run "$url" set 5 maxwert 650 2>&1) || fail "$url set: $out"
    out=$(run "$url" get 5 maxwert 2>&1) && [ "$out" = 650.0 ] || fail "$url get: $out"
    out=$(run "$url" start 5 2>&1) || fail "$url start: $out"
    env OVIK3_SYSTEM_CONF=/nonexistent XDG_CONFIG_HOME=/nonexistent "$ctl" --device "$url" \
        watch 5 >"$work/watch" 2>&1 &
    watcher=$!
    sleep 2.5
    kill -TERM "$watcher"
    status=0
    wait "$watcher" || status=$?
    [ "$status" = 143 ] && [ "$(grep -c '^status1' "$work/watch")" -ge 2 ] ||
        fail "$url watch: $status, $(cat "$work/watch")"
    [ $failures -eq 0 ] && echo "ok   $url: id, scan, set, get, start, watch"
done
grep -q 'rx #5DF1<CR>' "$work/rfc2217.sim" || fail "no start reached the line over RFC 2217"
grep -q 'rx #5DF1<CR>' "$work/raw.sim" || fail "no start reached the line over raw TCP"
[ $failures -eq 0 ] || { cat "$work/ser2net.log"; exit 1; }

# What the server says is said: a device in use (another client holds the
# port), and in the log what the server confirmed.
rfc="rfc2217://127.0.0.1:$rfc_port"
env OVIK3_SYSTEM_CONF=/nonexistent XDG_CONFIG_HOME=/nonexistent "$ctl" --device "$rfc" \
    --trace "$work/holder.log" watch 5 >"$work/holder" 2>&1 &
holder=$!
sleep 1
out=$(run "$rfc" id 5 2>&1) && fail "id 5 while another client holds the port: $out"
echo "$out" | grep -q "COM1: $rfc: Geräteserver: Port belegt$" || fail "in use: $out"
out=$(run "$rfc" --lang en id 5 2>&1) || true
echo "$out" | grep -q "COM1: $rfc: device server: port in use$" || fail "in use, English: $out"
kill -TERM "$holder" || fail "the holder ended: $(cat "$work/holder"; grep -v " [tr]x " "$work/holder.log")"
wait "$holder" 2>/dev/null || true
out=$(run "$rfc" --trace - id 5 2>&1) && echo "$out" | grep -q \
    "COM1 open $rfc (.*): the server confirmed 9600 baud, 7 data bits, odd parity, 1 stop bit, no flow control" ||
    fail "the log of an open right after another client left: $out"
[ $failures -eq 0 ] && echo "ok   a port in use is said in the server's words, and tried again"

# A server restarted under watch --keep-going: the outage, its reason and its
# end are said, and the log tells why the line closed and when it came back.
env OVIK3_SYSTEM_CONF=/nonexistent XDG_CONFIG_HOME=/nonexistent "$ctl" --device "$rfc" \
    --trace "$work/keep.log" watch 5 --keep-going >"$work/keep" 2>&1 &
watcher=$!
sleep 1.5
kill "${pids[-1]}"
wait "${pids[-1]}" 2>/dev/null || true
sleep 2.5
ser2net -n -d -c "$work/ser2net.yaml" >"$work/ser2net.log" 2>&1 &
pids+=("$!")
listening "$rfc_port"
sleep 2.5
kill -TERM "$watcher"
status=0
wait "$watcher" || status=$?
[ "$status" = 143 ] || fail "watch --keep-going ended with $status: $(cat "$work/keep")"
# One outage, one line: its first reason (the close), not each that follows.
grep -Eq '^Ausfall COM1: der Geräteserver hat die Verbindung (geschlossen|zurückgesetzt)$' "$work/keep" &&
    [ "$(grep -c '^Ausfall' "$work/keep")" = 1 ] &&
    grep -q '^COM1 wieder da nach [0-9.]* s$' "$work/keep" &&
    [ "$(tail -n 2 "$work/keep" | grep -c '^status')" = 2 ] ||
    fail "watch --keep-going through a restart: $(cat "$work/keep")"
grep -q "COM1 close the device server closed the connection" "$work/keep.log" &&
    grep -q "COM1 open $rfc (.*): back after [0-9.]* s; the server confirmed" "$work/keep.log" ||
    fail "the log of a restart: $(grep -v ' [tr]x ' "$work/keep.log")"
[ $failures -eq 0 ] && echo "ok   watch --keep-going through a server restarted, and its log"

# A line of its own, whose simulator takes commands: a device that answers
# late, and a server stopped and let go on.
mkfifo "$work/late.in"
"$sim" --no-pacing --device 5:ZEB-OVIK3-0005 --link "$work/late" --trace "$work/late.sim" \
    <"$work/late.in" >"$work/late.out" 2>&1 &
pids+=("$!")
exec 7>"$work/late.in"
for _ in $(seq 100); do [ -s "$work/late.out" ] && break; sleep 0.05; done
late_pty=$(head -n 1 "$work/late.out")
late_port=$(free_port)
cat >"$work/late.yaml" <<YAML
%YAML 1.1
---
connection: &late
    accepter: telnet(rfc2217),tcp,127.0.0.1,$late_port
    connector: serialdev,$late_pty,9600o71,local
YAML
ser2net -n -d -c "$work/late.yaml" >"$work/late.log" 2>&1 &
late_server=$!
pids+=("$late_server")
listening "$late_port"
late="rfc2217://127.0.0.1:$late_port"

# An answer that came after its client gave up waits at the server for the
# next client: it is not that client's answer.
echo "fault 5 slow S1R" >&7
for round in 1 2 3; do
    out=$(run "$late" status 5 2>&1) && fail "status 5 of a slow device: $out"
    sleep 1 # its answer has come meanwhile, with no client there
    out=$(run "$late" id 5 2>&1) && [ "$out" = ZEB-OVIK3-0005 ] ||
        fail "id 5 after a late answer waited at the server ($round): $out"
done
echo "fault 5 none" >&7
[ $failures -eq 0 ] && echo "ok   a late answer that waited at the server is no answer to the next client"

# A server stopped (SIGSTOP) under watch --keep-going: the kernel still
# takes the bytes, but its purge goes unanswered: an outage, said once with
# its reason, and its end once the server goes on.
env OVIK3_SYSTEM_CONF=/nonexistent XDG_CONFIG_HOME=/nonexistent "$ctl" --device "$late" \
    watch 5 --keep-going >"$work/stall" 2>&1 &
watcher=$!
sleep 2.5
kill -STOP "$late_server"
sleep 5
kill -CONT "$late_server"
for _ in $(seq 100); do grep -q '^COM1 wieder da' "$work/stall" && break; sleep 0.1; done
sleep 1.5
kill -TERM "$watcher"
status=0
wait "$watcher" || status=$?
[ "$status" = 143 ] &&
    [ "$(grep -c '^Ausfall' "$work/stall")" = 1 ] &&
    grep -q '^Ausfall COM1: Geräteserver antwortet nicht$' "$work/stall" &&
    grep -q '^COM1 wieder da nach [0-9.]* s$' "$work/stall" &&
    [ "$(tail -n 2 "$work/stall" | grep -c '^status')" = 2 ] ||
    fail "watch --keep-going through a stopped server ($status): $(cat "$work/stall")"
[ $failures -eq 0 ] && echo "ok   a stopped server is an outage, said once, and its end"

# A URL with a blank is refused by every program, ports set included.
out=$(run "rfc2217://127.0.0.1: $rfc_port" id 5 2>&1) && fail "a blank in the URL: $out"
echo "$out" | grep -q "ist nicht rfc2217://RECHNER:PORT" || fail "a blank in the URL: $out"
out=$(OVIK3_SYSTEM_CONF=/nonexistent XDG_CONFIG_HOME="$work/config" \
    "$ctl" ports set 1 "rfc2217://127.0.0.1: $rfc_port" 2>&1) &&
    fail "ports set took a blank in the URL: $out"
if grep -qs '127.0.0.1: ' "$work/config/ovik3/ovik3.conf"; then
    fail "ports set wrote it: $(cat "$work/config/ovik3/ovik3.conf")"
fi
[ $failures -eq 0 ] && echo "ok   a URL with a blank is refused"

# An adapter that is not there: the server says so, over either kind of line.
missing_rfc=$(free_port)
missing_raw=$(free_port)
cat >"$work/missing.yaml" <<YAML
%YAML 1.1
---
connection: &missing-rfc2217
    accepter: telnet(rfc2217),tcp,127.0.0.1,$missing_rfc
    connector: serialdev,$work/no-such-adapter,9600o71,local
connection: &missing-raw
    accepter: tcp,127.0.0.1,$missing_raw
    connector: serialdev,$work/no-such-adapter,9600o71,local
YAML
ser2net -n -d -c "$work/missing.yaml" >"$work/missing.log" 2>&1 &
pids+=("$!")
listening "$missing_raw"
for url in "rfc2217://127.0.0.1:$missing_rfc" "socket://127.0.0.1:$missing_raw"; do
    out=$(run "$url" --trace - id 5 2>&1) && fail "$url without its adapter: $out"
    echo "$out" | grep -q "COM1: $url: Geräteserver: Gerät nicht gefunden (Value or file not found)$" ||
        fail "$url without its adapter: $out"
    echo "$out" | grep -q "COM1 open $url" && fail "$url without its adapter was logged as opened: $out"
done
[ $failures -eq 0 ] && echo "ok   an adapter that is not there is said in the server's words"
[ $failures -eq 0 ] || { cat "$work/ser2net.log"; exit 1; }

# The shipped example: its line the test's, its ports on the loopback.
kill "${pids[-1]}"
wait "${pids[-1]}" 2>/dev/null || true
port=$(free_port)
sed -e "s|serialdev,/dev/serial/by-id/[^,]*,|serialdev,${ptys[0]},|" \
    -e "s|accepter: telnet(rfc2217),tcp,192.168.10.7,4001|accepter: telnet(rfc2217),tcp,127.0.0.1,$port|" \
    -e "s|remaddr: 192.168.10.21,0|remaddr: 127.0.0.1,0|" "$example" >"$work/example.yaml"
if grep -v '^ *#' "$work/example.yaml" | grep 'accepter:' | grep -qv '127\.0\.0\.1' ||
    grep -v '^ *#' "$work/example.yaml" | grep -q 'serial/by-id\|192\.168'; then
    echo "the example was not pointed at the test's own line and the loopback"
    exit 1
fi
ser2net -n -d -c "$work/example.yaml" >"$work/example.log" 2>&1 &
pids+=("$!")
listening "$port"
out=$(run "rfc2217://127.0.0.1:$port" id 5 2>&1) && [ "$out" = ZEB-OVIK3-0005 ] ||
    { cat "$work/example.log"; fail "the shipped example: $out"; exit 1; }
echo "ok   the shipped ser2net.yaml carries the line"
echo "ovik3ctl over ser2net: all passed"
