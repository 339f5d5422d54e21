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
. "$here/support/plant_broker.sh"

# The shipped configuration with the test's ports, files and users: the
# board's MQTT over TLS from a CA of the test's own (the browser trusts its
# server key alone), the plain MQTT listener without, for the test's
# publisher and the forwarder.
USERS='plant reader
fixture writer
stand3 secret'
ACL_EXTRA='user fixture
topic write ovik3/#

user stand3
topic write ovik3/Pruefplatz 3/#'
plant_broker "$work" "$page_dir" "$examples" plain
printf 'secret\n' >"$work/stand.password"
chmod 600 "$work/stand.password"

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
