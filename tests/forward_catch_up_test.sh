#!/usr/bin/env bash
# A catch-up through the shipped broker configuration: a forwarder with a
# backlog of 20,000 records publishes far faster than a subscriber of the
# plant's takes them (a dashboard, an MES connector at about 2,000 messages a
# second, online at QoS 1), so the broker must hold what the subscriber has
# not taken yet. With mosquitto's default of 1,000 queued messages it drops
# them and only its log says so; the example's queue keeps them.
# The broker is mosquitto started here from packaging/examples/mosquitto.conf
# with only its files, its listener (a free port on 127.0.0.1) and its user
# made the test's own, and a CA of the test's own for its TLS.
#   forward_catch_up_test.sh OVIK3-FORWARD
set -euo pipefail
forward=$1
for tool in mosquitto mosquitto_sub mosquitto_passwd openssl python3; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 1; }
done
shipped=$(cd "$(dirname "$0")/../packaging/examples" && pwd)
work=$(mktemp -d /tmp/ovik3-catch-up-XXXXXX)
. "$(dirname "$0")/support/script_test.sh"
# No settings but the test's own (paths that do not exist).
export OVIK3_SYSTEM_CONF=$work/none/ovik3.conf XDG_CONFIG_HOME=$work/none
count=20000 pace=2000

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(
    cd "$work"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem \
        -days 2 -subj /CN=ovik3-test-ca
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout broker.key -out broker.csr \
        -subj /CN=127.0.0.1
    printf 'subjectAltName=IP:127.0.0.1\n' >san.ext
    openssl x509 -req -in broker.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out broker.pem \
        -days 2 -extfile san.ext
) >/dev/null 2>&1
mosquitto_passwd -c -b "$work/passwd" stand7 secret 2>/dev/null
mosquitto_passwd -b "$work/passwd" plant reader 2>/dev/null
printf 'secret\n' >"$work/stand.password"
chmod 600 "$work/passwd" "$work/stand.password"
cp "$shipped/mosquitto.acl" "$work/ovik3.acl"
mkdir -p "$work/store"
sed -e "s|/etc/mosquitto/certs/|$work/|; s|/etc/mosquitto/ovik3\.|$work/ovik3.|" \
    -e "s|^password_file .*|password_file $work/passwd|; s|^listener 8883$|listener $port 127.0.0.1|" \
    "$shipped/mosquitto.conf" >"$work/mosquitto.conf"
printf 'user %s\npersistence_location %s/store/\n' "$(id -un)" "$work" >>"$work/mosquitto.conf"
grep -q "^listener $port 127.0.0.1$" "$work/mosquitto.conf" && grep -q "^cafile $work/ca.pem$" "$work/mosquitto.conf" ||
    { echo "FAIL the shipped configuration no longer reads as this test adapts it"; exit 1; }
mosquitto -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done

# The backlog: one day's file of a stand, chained as the journal chains it.
results=$work/results
mkdir -p "$results"
python3 - "$results" "$count" <<'PY'
import datetime, hashlib, json, os, sys
folder, count = sys.argv[1], int(sys.argv[2])
now = datetime.datetime.now().astimezone()
day = now.strftime("%Y-%m-%d")
begin = datetime.datetime.fromisoformat(day + "T00:00:00").astimezone()
before = ""
with open(os.path.join(folder, "ovik3-%s.jsonl" % day), "w", encoding="utf-8") as f:
    for seq in range(1, count + 1):
        time = (begin + (now - begin) * seq / (count + 1)).isoformat(timespec="milliseconds")
        body = ('{"time": %s, "event": "status", "station": "Pruefplatz 7", "user": "pruef", '
                '"program": "ovik3Steuerung", "version": "1.1.0", "pid": 4711, "port": "COM1", '
                '"device": "/dev/ttyUSB0", "address": %d, "id": "ZEB-OVIK3-000%d", '
                '"status1": 64, "status2": 0' % (json.dumps(time), 1 + seq % 8, 1 + seq % 8))
        if seq == 1:
            body += ', "chain_start": "new day", "after_day": null, "after_seq": null, "after_hash": null'
        body += ', "seq": %d' % seq
        before = hashlib.sha256((before + "\n" + body + "}").encode()).hexdigest()
        f.write(body + ', "hash": "%s"}\n' % before)
PY

# The subscriber, online before the forwarder starts, with a session of its
# own; it takes a message at a time, at most $pace a second: mosquitto_sub
# waits on the pipe, and the broker on its acknowledgements.
: >"$work/received"
mkfifo "$work/taken"
mosquitto_sub -h 127.0.0.1 -p "$port" --cafile "$work/ca.pem" -u plant -P reader -i plant-mes -c -q 1 \
    -t 'ovik3/+/records' >"$work/taken" 2>"$work/sub.log" &
pids+=("$!")
python3 -u -c '
import sys, time
pace, out = int(sys.argv[1]), open(sys.argv[2], "a")
begin = None
for n, line in enumerate(sys.stdin):
    begin = begin or time.monotonic()
    out.write(line)
    out.flush()
    time.sleep(max(0.0, begin + (n + 1) / pace - time.monotonic()))
' "$pace" "$work/received" <"$work/taken" &
pids+=("$!")
for _ in $(seq 100); do grep -q "New client connected .* as plant-mes" "$work/mosquitto.log" && break; sleep 0.05; done

begin=$SECONDS
"$forward" --broker "mqtts://127.0.0.1:$port" --cafile "$work/ca.pem" --user stand7 \
    --password-file "$work/stand.password" --results "$results" --state "$work/state" \
    --station 'Pruefplatz 7' >"$work/forward.log" 2>&1 &
pids+=("$!")
# Taken at 2,000 a second, all are here after 10 s; what has not come once
# nothing more has come for 3 s was dropped.
deadline=$((SECONDS + count / pace + 15)) got=0 still=0
while [ "$got" -lt "$count" ] && [ $SECONDS -lt $deadline ] && [ $still -lt 15 ]; do
    sleep 0.2
    now=$(wc -l <"$work/received")
    if [ "$now" = "$got" ] && [ "$got" -gt 0 ]; then still=$((still + 1)); else still=0 got=$now; fi
done
# Copies dropped by the documented rule (a record whose station, day, seq and
# hash came before); what remains is the journal, in its order.
status=0
python3 - "$work/received" "$results"/*.jsonl <<'PY' || status=$?
import json, sys
seen, kept = set(), []
for line in open(sys.argv[1], encoding="utf-8"):
    r = json.loads(line)
    key = (r["station"], r["time"][:10], r["seq"], r["hash"])
    if key in seen:
        continue
    seen.add(key)
    kept.append(line)
journal = open(sys.argv[2], encoding="utf-8").readlines()
if kept != journal:
    print("FAIL a slow subscriber through a catch-up of %d records got %d of them" % (len(journal), len(kept)))
    sys.exit(1)
PY
if grep -q "dropped" "$work/mosquitto.log"; then
    echo "FAIL the broker dropped messages: $(grep -m 3 dropped "$work/mosquitto.log")"
    status=1
fi
if [ "$status" != 0 ]; then
    echo "the broker's log:"; grep -v "Received PUB\|Sending PUB" "$work/mosquitto.log" | tail -n 20
    echo "the forwarder's log:"; tail -n 10 "$work/forward.log"
    echo "the subscriber's log:"; tail -n 5 "$work/sub.log"
    exit 1
fi
echo "ok   a subscriber taking $pace messages a second got all $count records of a catch-up" \
    "through the shipped configuration ($((SECONDS - begin)) s)"
