#!/usr/bin/env bash
# The plant board as the plant's mosquitto serves it, from the shipped
# examples (mosquitto.conf, mosquitto-board.conf, mosquitto.acl) on ports of
# the test's own on 127.0.0.1, over TLS: the page in headless Chromium
# (board_test.js), topics published as the forwarders and the witness
# publish them, and a stand of the simulator's whose records the real
# forwarder publishes.
#   board_test.sh PAGE_DIR EXAMPLES OVIK3-FORWARD OVIK3CTL OVIK3-SIM [SCREENSHOT]
set -euo pipefail
page_dir=$1 examples=$2 forward=$3 ctl=$4 sim=$5 screenshot=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
for tool in mosquitto mosquitto_passwd mosquitto_sub node python3 ss openssl; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 77; }
done
[ -d "$here/../board/node_modules/playwright-core" ] ||
    { echo "board/node_modules is missing: npm ci in board/"; exit 77; }
[ -f "$page_dir/vendor/mqtt.min.js" ] || { echo "the board is not built"; exit 77; }
work=$(mktemp -d /tmp/ovik3-board-XXXXXX)
. "$(dirname "$0")/support/script_test.sh"

# The shipped configuration with the test's ports, files and users: the
# board's MQTT over TLS from a CA of the test's own (the browser trusts its
# server key alone), the plain MQTT listener without, for the test's
# publisher and the forwarder.
(
    cd "$work"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=ovik3-test-ca
    openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1
    printf 'subjectAltName=IP:127.0.0.1\n' >san.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem \
        -days 2 -extfile san.ext
) >/dev/null 2>&1
spki=$(openssl x509 -in "$work/server.pem" -pubkey -noout | openssl pkey -pubin -outform der |
    openssl dgst -sha256 -binary | base64)
port=$(free_port)
ws_port=$(free_port)
wss_port=$(free_port)
mosquitto_passwd -c -b "$work/passwd" plant reader 2>/dev/null
mosquitto_passwd -b "$work/passwd" fixture writer 2>/dev/null
mosquitto_passwd -b "$work/passwd" stand3 secret 2>/dev/null
printf 'secret\n' >"$work/stand.password"
chmod 600 "$work/passwd" "$work/stand.password"
{
    cat "$examples/mosquitto.acl"
    printf '\nuser fixture\ntopic write ovik3/#\n\nuser stand3\ntopic write ovik3/Pruefplatz 3/#\n'
} >"$work/acl"
{
    printf 'user %s\n' "$(id -un)"
    sed -e "s|^password_file .*|password_file $work/passwd|" -e "s|^acl_file .*|acl_file $work/acl|" \
        -e "s|^persistence true|persistence false|" -e "s|^listener 8883$|listener $port 127.0.0.1|" \
        -e '/^\(cafile\|certfile\|keyfile\) /d' "$examples/mosquitto.conf"
    sed -e "s|^listener 8880$|listener $ws_port 127.0.0.1|" -e "s|^http_dir .*|http_dir $page_dir|" \
        -e "s|^listener 8884$|listener $wss_port 127.0.0.1|" \
        -e "s|^cafile .*|cafile $work/ca.pem|" -e "s|^certfile .*|certfile $work/server.pem|" \
        -e "s|^keyfile .*|keyfile $work/server.key|" "$examples/mosquitto-board.conf"
} >"$work/mosquitto.conf"
grep -q "^listener $ws_port 127.0.0.1$" "$work/mosquitto.conf" &&
    grep -q "^listener $wss_port 127.0.0.1$" "$work/mosquitto.conf" &&
    grep -q "^http_dir $page_dir$" "$work/mosquitto.conf" &&
    grep -q "^certfile $work/server.pem$" "$work/mosquitto.conf" ||
    { echo "FAIL the shipped mosquitto-board.conf has no listener 8880 with http_dir and 8884 with TLS"; exit 1; }
mosquitto -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
pids+=($!)
listening "$ws_port" && listening "$wss_port" || { cat "$work/mosquitto.log"; exit 1; }
# Its websockets listeners on 127.0.0.1 only, not on every interface.
for p in "$ws_port" "$wss_port"; do
    bound=$(ss -Hltn "sport = :$p" | awk '{print $4}')
    [ "$bound" = "127.0.0.1:$p" ] || fail "the websockets listener $p is bound to: $bound"
done

# The stand: the simulator, ovik3ctl writing the journal, the forwarder.
export XDG_CONFIG_HOME=/nonexistent OVIK3_SYSTEM_CONF=$work/ovik3.conf
printf 'station = Pruefplatz 3\n' >"$OVIK3_SYSTEM_CONF"
export OVIK3_RESULTS=$work/results
mkdir -p "$OVIK3_RESULTS"
"$sim" --no-pacing --device 5 --test-seconds 0.05 --link "$work/line" >"$work/sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
for _ in 1 2; do
    timeout -k 1 10 "$ctl" --device "$work/line" start 5 >/dev/null
    sleep 0.1
    timeout -k 1 10 "$ctl" --device "$work/line" status 5 >/dev/null
done
"$forward" --broker "mqtt://127.0.0.1:$port" --user stand3 --password-file "$work/stand.password" \
    --state "$work/state" --station 'Pruefplatz 3' >"$work/forward.log" 2>&1 &
forwarder=$!
pids+=("$forwarder")
timeout -k 1 10 mosquitto_sub -p "$port" -u plant -P reader -t 'ovik3/Pruefplatz 3/COM1/5/test' -C 1 \
    -W 5 >/dev/null || { cat "$work/forward.log"; fail "the forwarder published no test"; }
# What ovik3ctl results says of the day, and whether the forwarder sums it.
summary=false
timeout -k 1 5 mosquitto_sub -p "$port" -u plant -P reader -t 'ovik3/Pruefplatz 3/summary' -C 1 -W 1 \
    >/dev/null 2>&1 && summary=true
real=$(timeout -k 1 10 "$ctl" results --json | python3 -c '
import json, sys
tests = json.load(sys.stdin)
print(json.dumps({"station": "Pruefplatz 3", "result": tests[-1]["result"], "dut": tests[-1]["dut"] or "ohne DUT",
                  "tests": len(tests), "gut": sum(t["result"] == "GUT" for t in tests),
                  "schlecht": sum(t["result"] == "SCHLECHT" for t in tests)}))')
python3 - "$work/config.json" "$real" "$summary" <<PY
import json, sys
real = json.loads(sys.argv[2])
real.update(forwarder=$forwarder, summary=sys.argv[3] == "true")
json.dump({"page": "http://127.0.0.1:$ws_port/?broker=wss://127.0.0.1:$wss_port/mqtt", "spki": "$spki", "broker": "mqtt://127.0.0.1:$port",
           "publisher": {"username": "fixture", "password": "writer"},
           "reader": {"username": "plant", "password": "reader"},
           "real": real, "screenshot": "$screenshot" or None}, open(sys.argv[1], "w"))
PY
# The browser keeps its files in the test's folder: under /nonexistent it
# would make that folder, which the other tests count on not being there.
mkdir -p "$work/browser"
timeout -k 5 90 env XDG_CONFIG_HOME="$work/browser" XDG_CACHE_HOME="$work/browser" HOME="$work/browser" \
    node "$here/board_test.js" "$work/config.json" || failures=$((failures + 1))
[ ! -e /nonexistent ] || fail "/nonexistent was made"
if [ $failures -ne 0 ]; then
    tail -n 20 "$work/mosquitto.log" "$work/forward.log"
fi
exit $((failures > 0))
