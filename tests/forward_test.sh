#!/usr/bin/env bash
# ovik3-forward against a real mosquitto on 127.0.0.1, started here with a
# configuration of this test's own (never the system's service): a password
# file, persistence, and a TLS listener with a CA the test makes.
#   forward_test.sh OVIK3-FORWARD OVIK3CTL OVIK3_SIM
set -euo pipefail
forward=$1 ctl=$2 sim=$3
for tool in mosquitto mosquitto_sub mosquitto_passwd openssl; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 1; }
done
work=$(mktemp -d /tmp/ovik3-forward-XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL $*"
    failures=$((failures + 1))
}
# Every program run in the foreground is bounded (timeout -k): one that
# hangs fails the step that ran it, with its status, not the whole test.
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
listening() { # the port, within 5 s
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}
export OVIK3_SYSTEM_CONF=/nonexistent XDG_CONFIG_HOME=/nonexistent
results=$work/results
mkdir -p "$results"
export OVIK3_RESULTS=$results

# The broker: users with passwords, kept messages across a restart.
port=$(free_port)
tls_port=$(free_port)
mosquitto_passwd -c -b "$work/passwd" stand secret 2>/dev/null
mosquitto_passwd -b "$work/passwd" plant reader 2>/dev/null
chmod 600 "$work/passwd"
printf 'secret\n' >"$work/stand.password"
printf 'reader\n' >"$work/plant.password"
chmod 600 "$work/stand.password" "$work/plant.password"
# A CA of the test's own, a server certificate for 127.0.0.1 from it, and
# another CA that did not sign it.
(
    cd "$work"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
        -subj /CN=ovik3-test-ca
    openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1
    printf 'subjectAltName=IP:127.0.0.1\n' >san.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem \
        -days 2 -extfile san.ext
    openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 2 \
        -subj /CN=another-ca
) >/dev/null 2>&1
cat >"$work/mosquitto.conf" <<CONF
per_listener_settings false
user $(id -un)
allow_anonymous false
password_file $work/passwd
persistence true
persistence_location $work/
autosave_interval 1
listener $port 127.0.0.1
listener $tls_port 127.0.0.1
cafile $work/ca.pem
certfile $work/server.pem
keyfile $work/server.key
CONF
broker_start() {
    mosquitto -c "$work/mosquitto.conf" >>"$work/mosquitto.log" 2>&1 &
    broker=$!
    pids+=("$broker")
    listening "$port" || { cat "$work/mosquitto.log"; exit 1; }
}
broker_stop() {
    kill "$broker"
    wait "$broker" 2>/dev/null || true
}
broker_start

# A stand: the simulator, and ovik3ctl writing the journal.
"$sim" --no-pacing --device 5 --test-seconds 0.05 --link "$work/line" >"$work/sim.out" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
stand() { # a test ends on the simulator within 0.05 s
    "$ctl" --device "$work/line" "$@" >/dev/null
    sleep 0.1
}
records() { cat "$results"/*.jsonl | wc -l; }

# A subscriber of the plant's that keeps its session: it gets what came while
# it was away.
subscriber_start() {
    mosquitto_sub -p "$port" -u plant -P reader -i plant-records -c -q 1 -t 'ovik3/+/records' \
        >>"$work/received" 2>>"$work/sub.log" &
    subscriber=$!
    pids+=("$subscriber")
    sleep 0.3
}
subscriber_start
forward_start() {
    "$forward" --broker "mqtt://127.0.0.1:$port" --user stand --password-file "$work/stand.password" \
        --state "$work/state" "$@" >>"$work/forward.log" 2>&1 &
    forwarder=$!
    pids+=("$forwarder")
}
# Every record of the journal arrived, in order, each at least once.
all_arrived() { # within 5 s
    local expected
    expected=$(cat "$results"/*.jsonl)
    for _ in $(seq 100); do
        [ "$(python3 - "$work/received" <<'PY'
import json, sys
seen, out = set(), []
for line in open(sys.argv[1]):
    r = json.loads(line)
    key = (r["time"], r.get("seq"))
    if key not in seen:
        seen.add(key)
        out.append(line.rstrip("\n"))
print("\n".join(out))
PY
)" = "$expected" ] && return 0
        sleep 0.05
    done
    return 1
}

stand start 5 --dut SN-1
stand status 5
forward_start
all_arrived || fail "the first records: $(records) written, received: $(cat "$work/received")"
test=$(timeout -k 1 10 mosquitto_sub -p "$port" -u plant -P reader -t 'ovik3/+/COM1/5/test' -C 1 -W 3 -v) ||
    fail "no retained test topic"
echo "$test" | grep -q '^ovik3/[^/]*/COM1/5/test {.*"dut": "SN-1"}$' &&
    echo "$test" | grep -q '"result": "GUT"' || fail "the retained test: $test"
# The records' station, which is the forwarder's too (both the host's name).
station=$(head -n 1 "$results"/*.jsonl | python3 -c 'import json, sys; print(json.load(sys.stdin)["station"])')
[ "$(timeout -k 1 10 mosquitto_sub -p "$port" -u plant -P reader -t "ovik3/$station/forwarder" -C 1 -W 3)" = online ] ||
    fail "the forwarder is not online"
[ $failures -eq 0 ] && echo "ok   every record arrives in order, the latest test retained, online"

# The plant's view: every stand's state from the broker.
plant=$("$ctl" plant --broker "mqtt://127.0.0.1:$port" --user plant --password-file "$work/plant.password" \
    --json 2>&1) || fail "ovik3ctl plant: $plant"
echo "$plant" | python3 -c '
import json, sys
p = json.load(sys.stdin)
d = p["devices"][0]
assert d["port"] == "COM1" and d["address"] == 5 and d["result"] == "GUT", d
assert d["forwarder"] == "online" and p["forwarders"][d["station"]] == "online", p
' || fail "ovik3ctl plant --json: $plant"
table=$(timeout -k 3 --preserve-status -s INT 1.5 "$ctl" plant --broker "mqtt://127.0.0.1:$port" --user plant \
    --password-file "$work/plant.password" 2>&1) || true
echo "$table" | grep -q "^$station *COM1 *5 .* GUT *online$" || fail "ovik3ctl plant: $table"
[ $failures -eq 0 ] && echo "ok   ovik3ctl plant shows the stand, as JSON and as a table"

# New records while it runs reach the broker soon (file notifications).
begin=$(date +%s%N)
stand start 5
all_arrived || fail "records written while it runs"
echo "ok   a test started while it runs arrives (the start and its arrival: $((($(date +%s%N) - begin) / 1000000)) ms)"

# Killed with -9 while records come: started again, it goes on from what the
# broker acknowledged; nothing is lost.
kill -9 "$forwarder"
wait "$forwarder" 2>/dev/null || true
stand start 5
stand status 5
forward_start
all_arrived || fail "after kill -9: $(records) written"
[ $failures -eq 0 ] && echo "ok   killed with -9 and started again: nothing lost"

# The broker stopped and started (with persistence) while tests run: the
# subscriber with a session gets every record.
broker_stop
stand start 5
stand status 5
sleep 1
broker_start
all_arrived || fail "across a broker restart: $(tail -n 5 "$work/forward.log")"
grep -q "connected again after" "$work/forward.log" || fail "the outage's end was not said"
[ $failures -eq 0 ] && echo "ok   the broker restarted: every record arrives, the outage said"

# SIGTERM: offline, at once.
begin=$(date +%s%N)
kill -TERM "$forwarder"
status=0
wait "$forwarder" || status=$?
took=$((($(date +%s%N) - begin) / 1000000))
[ "$status" = 0 ] && [ "$took" -lt 1000 ] || fail "SIGTERM: status $status after $took ms"
[ "$(timeout -k 1 10 mosquitto_sub -p "$port" -u plant -P reader -t "ovik3/$station/forwarder" -C 1 -W 3)" = offline ] ||
    fail "not offline after SIGTERM"
[ $failures -eq 0 ] && echo "ok   SIGTERM: offline, ended after $took ms"

# A day boundary: yesterday's file, then today's, in that order.
yesterday=$(date -d yesterday +%F)
today=$(date +%F)
mv "$results/ovik3-$today.jsonl" "$results/ovik3-$yesterday.jsonl"
rm -f "$work/state"
: >"$work/received"
forward_start
stand start 5
all_arrived || fail "across a day boundary"
[ $failures -eq 0 ] && echo "ok   yesterday's file, then today's"

# A file changed behind its back: a record that does not follow the chain is
# reported, and nothing after it is published.
kill -TERM "$forwarder"
wait "$forwarder" || true
last=$(tail -n 1 "$results/ovik3-$today.jsonl")
echo "${last/\"start\"/\"forged\"}" >>"$results/ovik3-$today.jsonl"
before=$(wc -l <"$work/received")
forward_start
sleep 1.5
grep -q "the chain is broken.*published no further until a person looks" "$work/forward.log" ||
    fail "a broken chain was not reported: $(tail -n 3 "$work/forward.log")"
[ "$(wc -l <"$work/received")" = "$before" ] || fail "a record after the break was published"
kill -TERM "$forwarder"
wait "$forwarder" || true
# A file cut back below what was published is reported too.
truncate -s 10 "$results/ovik3-$today.jsonl"
forward_start
sleep 1
grep -q "shorter than what was published" "$work/forward.log" ||
    fail "a file cut back was not reported: $(tail -n 3 "$work/forward.log")"
kill -TERM "$forwarder"
wait "$forwarder" || true
[ $failures -eq 0 ] && echo "ok   a record that breaks the chain, or a file cut back, is reported and not published"

# A wrong password: said, nothing published, no retry.
printf 'wrong\n' >"$work/wrong.password"
chmod 600 "$work/wrong.password"
status=0
out=$(timeout -k 1 10 "$forward" --broker "mqtt://127.0.0.1:$port" --user stand --password-file "$work/wrong.password" \
    --results "$results" --station wrongpass 2>&1) || status=$?
[ "$status" = 1 ] && echo "$out" | grep -q "refused" || fail "a wrong password: $status, $out"
[ -z "$(timeout -k 1 10 mosquitto_sub -p "$port" -u plant -P reader -t 'ovik3/wrongpass/#' -C 1 -W 1 2>/dev/null)" ] ||
    fail "something was published with a wrong password"
# A password file others may read is refused before anything is sent.
chmod 644 "$work/wrong.password"
status=0
out=$(timeout -k 1 10 "$forward" --broker "mqtt://127.0.0.1:$port" --user stand --password-file "$work/wrong.password" \
    --results "$results" 2>&1) || status=$?
[ "$status" = 1 ] && echo "$out" | grep -q "others may read" || fail "a readable password file: $out"
[ $failures -eq 0 ] && echo "ok   a wrong password and a password file others may read are refused"

# The position cannot be written (its folder gone, refused as a full disk
# refuses it): said once, the records published all the same, and said when
# it is kept again.
within() { # the command succeeds within 5 s
    for _ in $(seq 100); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}
said() { grep -q "$1" "$work/unkept.log"; }
all_unkept_arrived() { [ "$(wc -l <"$work/unkept")" = "$(cat "$results2"/*.jsonl | wc -l)" ]; }
results2=$work/results2
mkdir -p "$results2" "$work/kept"
OVIK3_RESULTS=$results2 stand start 5
mosquitto_sub -p "$port" -u plant -P reader -t "ovik3/$station/records" >"$work/unkept" 2>/dev/null &
unkept_sub=$!
pids+=("$unkept_sub")
sleep 0.3
"$forward" --broker "mqtt://127.0.0.1:$port" --user stand --password-file "$work/stand.password" \
    --results "$results2" --state "$work/kept/state" --station unkept >"$work/unkept.log" 2>&1 &
unkept=$!
pids+=("$unkept")
within test -f "$work/kept/state" || fail "the position was not kept at first"
rm -rf "$work/kept"
for _ in 1 2 3; do OVIK3_RESULTS=$results2 stand status 5; OVIK3_RESULTS=$results2 stand start 5; done
within said "the position is not kept until it can be written" && within all_unkept_arrived ||
    fail "a position that cannot be written: $(wc -l <"$work/unkept") arrived, said: $(cat "$work/unkept.log")"
[ "$(grep -c "the position is not kept" "$work/unkept.log")" = 1 ] ||
    fail "a position that cannot be written is said more than once: $(cat "$work/unkept.log")"
mkdir "$work/kept"
OVIK3_RESULTS=$results2 stand status 5
within said "the position is kept again" && [ -f "$work/kept/state" ] ||
    fail "the position is not kept again: $(cat "$work/unkept.log")"
kill -TERM "$unkept"
status=0
wait "$unkept" || status=$?
[ "$status" = 0 ] || fail "a clean end with the position kept: $status"
kill "$unkept_sub" 2>/dev/null || true
[ $failures -eq 0 ] && echo "ok   a position that cannot be written: said once, the records published"

# TLS with the test's CA; a CA that did not sign the broker's certificate is
# refused.
rm -f "$work/state"
status=0
timeout -k 3 --preserve-status -s TERM 3 "$forward" --broker "mqtts://127.0.0.1:$tls_port" --cafile "$work/ca.pem" \
    --user stand --password-file "$work/stand.password" --results "$results" --station tls \
    >"$work/tls.log" 2>&1 || status=$?
[ "$status" = 0 ] || fail "over TLS: $status, $(cat "$work/tls.log")"
[ "$(timeout -k 1 10 mosquitto_sub -p "$port" -u plant -P reader -t 'ovik3/tls/forwarder' -C 1 -W 3)" = offline ] ||
    fail "over TLS nothing came: $(cat "$work/tls.log")"
status=0
out=$(timeout -k 1 10 "$forward" --broker "mqtts://127.0.0.1:$tls_port" --cafile "$work/other.pem" \
    --user stand --password-file "$work/stand.password" --results "$results" 2>&1) || status=$?
[ "$status" = 1 ] || fail "another CA was not refused: $status, $out"
[ $failures -eq 0 ] && echo "ok   TLS with the test's CA; another CA refused"

[ $failures -eq 0 ] || { echo "--- forward.log"; cat "$work/forward.log"; exit 1; }
echo "ovik3-forward against mosquitto: all passed"
