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
. "$(dirname "$0")/support/script_test.sh"
# Every program run in the foreground is bounded (timeout -k): one that
# hangs fails the step that ran it, with its status, not the whole test.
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
# A forwarder's retained status: its field (state, source, ...), or the
# whole JSON without one; "" where none came.
status_of() { # STATION [FIELD]
    timeout -k 1 10 mosquitto_sub -p "$port" -u plant -P reader -t "ovik3/$1/forwarder" -C 1 -W 3 2>/dev/null |
        python3 -c 'import json, sys
text = sys.stdin.read()
s = json.loads(text) if text.strip() else {}
print(json.dumps(s, ensure_ascii=False) if len(sys.argv) < 2 else s.get(sys.argv[1], ""))' "${@:2}"
}

# A writer of chained records of the test's own, for folders no stand could
# make in a test's time (other stations, a clock behind, a torn line):
#   write_records FOLDER STATION TIME...   (TIME as the records hold it)
# Each record goes to its TIME's day file, chained as the journal chains.
write_records() {
    python3 - "$@" <<'PY'
import glob, hashlib, json, os, sys
folder, station, times = sys.argv[1], sys.argv[2], sys.argv[3:]
def chained(line):
    try:
        r = json.loads(line)
    except ValueError:
        return None
    return r if isinstance(r, dict) and isinstance(r.get("seq"), int) and "hash" in r else None
def last_chained(path):
    if not os.path.exists(path):
        return None
    for line in reversed(open(path, encoding="utf-8", errors="replace").read().split("\n")):
        r = chained(line)
        if r:
            return r
    return None
for time in times:
    day = time[:10]
    path = os.path.join(folder, "ovik3-%s.jsonl" % day)
    text = open(path, encoding="utf-8", errors="replace").read() if os.path.exists(path) else ""
    if text and not text.endswith("\n"):
        text += "\n"
        open(path, "a").write("\n")
    body = '{"time": %s, "event": "connect", "station": %s, "port": "COM1", "address": 1' % (
        json.dumps(time), json.dumps(station, ensure_ascii=False))
    lines = text.split("\n")[:-1]
    last = chained(lines[-1]) if lines else None
    if last:
        body += ', "seq": %d' % (last["seq"] + 1)
        before = last["hash"]
    else:
        after, after_day, seq = last_chained(path), day, None
        if after:
            seq = after["seq"] + 1
        else:
            days = sorted(p for p in glob.glob(os.path.join(folder, "ovik3-*.jsonl"))
                          if os.path.basename(p)[6:16] < day)
            after = last_chained(days[-1]) if days else None
            after_day = os.path.basename(days[-1])[6:16] if after else None
            seq = 1
        body += ', "chain_start": "%s", "after_day": %s, "after_seq": %s, "after_hash": %s, "seq": %d' % (
            "new day" if not text else "after lines not chained", json.dumps(after_day if after else None),
            json.dumps(after["seq"] if after else None), json.dumps(after["hash"] if after else None), seq)
        before = ""
    digest = hashlib.sha256((before + "\n" + body + "}").encode()).hexdigest()
    with open(path, "a", encoding="utf-8") as f:
        f.write(body + ', "hash": "%s"}\n' % digest)
PY
}
# Times of today, one a 10 ms after another: times N [FROM]
times() { python3 -c 'import datetime, sys
n, t = int(sys.argv[1]), datetime.datetime.fromisoformat(sys.argv[2])
for i in range(n): print((t + datetime.timedelta(milliseconds=10 * i)).isoformat(timespec="milliseconds"))' \
    "$1" "${2:-$(date +%FT%T.000%:z)}"; }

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
echo "$test" | grep -q '^ovik3/[^/]*/COM1/5/test {.*"dut": "SN-1", "plan": null, "plan_version": null, "plan_sha256": null}$' &&
    echo "$test" | grep -q '"result": "GUT"' || fail "the retained test: $test"
# The records' station, which is the forwarder's too (both the host's name).
station=$(head -n 1 "$results"/*.jsonl | python3 -c 'import json, sys; print(json.load(sys.stdin)["station"])')
# Its status says what it carries: the folder's id, the station, where it
# stands (the last record's file and seq, within a second once idle), no
# error.
status_fits() {
    status_of "$station" | python3 -c '
import json, re, socket, sys
s, station, results, last = json.load(sys.stdin), sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
assert s["state"] == "online" and s["host"] == socket.gethostname() and s["folder"] == results, s
assert re.fullmatch("[0-9a-f]{16}", s["source"]) and s["client"].startswith("ovik3-forward-"), s
assert s["stations"] == [station] and s["last_error"] is None and s["time"][:4] == last["time"][:4], s
day = last["time"][:10]
assert s["position"]["file"] == "ovik3-%s.jsonl" % day and s["position"]["day"] == day, s
assert s["position"]["seq"] == last["seq"], s
' "$station" "$(realpath "$results")" "$(tail -q -n 1 "$results"/*.jsonl)" 2>/dev/null
}
within status_fits || fail "the forwarder's status: $(status_of "$station")"
source=$(status_of "$station" source)
[ $failures -eq 0 ] && echo "ok   every record arrives in order, the latest test retained, the status online with what it carries"


# A second forwarder on the same folder is refused at once, with why; the
# first goes on.
status=0
out=$(timeout -k 1 5 "$forward" --broker "mqtt://127.0.0.1:$port" --user stand --password-file "$work/stand.password" \
    --results "$results" 2>&1) || status=$?
[ "$status" = 1 ] && echo "$out" | grep -q "another ovik3-forward already forwards this folder" ||
    fail "a second forwarder on one folder: status $status, $out"
kill -0 "$forwarder" || fail "the first forwarder ended"
[ $failures -eq 0 ] && echo "ok   a second forwarder on one folder is refused"

# Another client with the forwarder's client id (a cloned PC's forwarder)
# takes its place again and again: the forwarder comes back after a pause
# that grows, not in a loop, and forwards again once the other is gone.
id=$(grep -o "as ovik3-forward-[^ ]* (.*u'stand')" "$work/mosquitto.log" | tail -n 1 | cut -d ' ' -f 2)
forwarder_connects() { grep -c "as $id (.*u'stand')" "$work/mosquitto.log" || true; }
before=$(forwarder_connects)
end=$((SECONDS + 3))
while [ $SECONDS -lt $end ]; do
    timeout -k 1 1 mosquitto_pub -p "$port" -u plant -P reader -i "$id" -t ovik3/none -m x >/dev/null 2>&1 || true
done
taken=$(($(forwarder_connects) - before))
[ -n "$id" ] && [ "$taken" -le 4 ] || fail "a client with the forwarder's id: the forwarder connected $taken times in 3 s (id $id)"
stand status 5
all_arrived || all_arrived || fail "the forwarder did not come back after the other client left"
[ $failures -eq 0 ] && echo "ok   another client with its id: the forwarder tries again after a growing pause ($taken connects in 3 s)"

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
# (The client that took its id over just now is its last error.)
echo "$table" | grep -q "^$station *1 *COM1/5 .* GUT *1 GUT *online\(, broker\)\?$" || fail "ovik3ctl plant: $table"
[ $failures -eq 0 ] && echo "ok   ovik3ctl plant shows the stand, as JSON and as a table"

# A published status line changed in place, at the same length (its verdict
# turned round): the retained test is of what was forwarded, and the next
# record changes nothing of it.
day_file=$(ls "$results"/*.jsonl | tail -n 1)
line_no=$(grep -n '"event": "status".*"address": 5,' "$day_file" | tail -n 1 | cut -d : -f 1)
was=$(sed -n "${line_no}p" "$day_file" | grep -o '"status1": [0-9]*' | grep -o '[0-9]*$')
turned=$(((was & 64) ? (was & ~64) | 128 : (was & ~128) | 64))
# The same length: one space fewer where the number grows by a digit.
from="\"status1\": $was," to="\"status1\": $turned,"
[ ${#to} -gt ${#from} ] && to="\"status1\":$turned,"
[ ${#to} = ${#from} ] || fail "the status $was cannot be turned at its length ($turned)"
sed -i "${line_no}s/$from/$to/" "$day_file"
count=$(wc -l <"$work/received")
write_records "$results" edit-check "$(times 1)"
within test "$(wc -l <"$work/received")" -gt "$count" || fail "the record after the edit did not arrive"
sleep 0.3
test=$(timeout -k 1 10 mosquitto_sub -p "$port" -u plant -P reader -t 'ovik3/+/COM1/5/test' -C 1 -W 3) ||
    fail "no retained test topic after the edit"
echo "$test" | grep -q "\"status1\": $was," || fail "an edit behind the forwarder's back ($was to $turned) changed the retained test: $test"
# The file as it was forwarded, for what follows.
sed -i "${line_no}s/$to/$from/" "$day_file"
[ $failures -eq 0 ] && echo "ok   a published line changed in place ($was to $turned) changes nothing retained"

# New records while it runs reach the broker soon (file notifications),
# each naming its folder's id and its file (MQTT 5 user properties).
timeout -k 1 10 mosquitto_sub -p "$port" -u plant -P reader -V 5 -t 'ovik3/+/records' -F '%P|%p' -C 1 -W 5 \
    >"$work/properties" 2>&1 &
properties_sub=$!
sleep 0.3
begin=$(date +%s%N)
stand start 5
all_arrived || fail "records written while it runs"
echo "ok   a test started while it runs arrives (the start and its arrival: $((($(date +%s%N) - begin) / 1000000)) ms)"
wait "$properties_sub" || true
grep -q "^source:$source file:ovik3-$(date +%F).jsonl|{\"time\": " "$work/properties" ||
    fail "a record's user properties (source $source): $(cut -c 1-120 "$work/properties")"
[ $failures -eq 0 ] && echo "ok   a record names its source and file"

# Killed with -9 while records come: its will says offline, with what it
# carried; started again, it goes on from what the broker acknowledged;
# nothing is lost.
kill -9 "$forwarder"
wait "$forwarder" 2>/dev/null || true
will_said() { [ "$(status_of "$station" state)" = offline ]; }
within will_said && status_of "$station" | python3 -c '
import json, sys
s = json.load(sys.stdin)
assert s["source"] == sys.argv[1] and s["stations"] == [sys.argv[2]] and s["position"]["seq"] > 0, s
' "$source" "$station" || fail "the will after kill -9: $(status_of "$station")"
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
[ "$(status_of "$station" state)" = offline ] && [ "$(status_of "$station" source)" = "$source" ] ||
    fail "not offline after SIGTERM, or another source: $(status_of "$station")"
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
# reported and published as a break (retained, for a person to see), and
# forwarding goes on from it.
kill -TERM "$forwarder"
wait "$forwarder" || true
last=$(tail -n 1 "$results/ovik3-$today.jsonl")
echo "${last/\"start\"/\"forged\"}" >>"$results/ovik3-$today.jsonl"
before=$(wc -l <"$work/received")
forward_start
stand status 5
said_in_log() { grep -q "$1" "$work/forward.log"; }
within said_in_log "the chain is broken.*published, and on from it" ||
    fail "a broken chain was not reported: $(tail -n 3 "$work/forward.log")"
within test "$(wc -l <"$work/received")" -ge $((before + 2)) ||
    fail "the record that breaks the chain and the one after it: $(($(wc -l <"$work/received") - before)) of 2 arrived"
brk=$(timeout -k 1 10 mosquitto_sub -p "$port" -u plant -P reader -t "ovik3/$station/break" -C 1 -W 3) || true
echo "$brk" | grep -q '"why": ".*the chain is broken (its hash does not follow (changed))"' ||
    fail "the break at the broker: $brk"
kill -TERM "$forwarder"
wait "$forwarder" || true
# A file cut back below what was published is reported, at the broker too.
truncate -s 10 "$results/ovik3-$today.jsonl"
forward_start
sleep 1
grep -q "shorter than what was published" "$work/forward.log" ||
    fail "a file cut back was not reported: $(tail -n 3 "$work/forward.log")"
brk=$(timeout -k 1 10 mosquitto_sub -p "$port" -u plant -P reader -t "ovik3/$station/break" -C 1 -W 3) || true
echo "$brk" | grep -q 'shorter than what was published' || fail "a file cut back, at the broker: $brk"
kill -TERM "$forwarder"
wait "$forwarder" || true
[ $failures -eq 0 ] && echo "ok   a record that breaks the chain is published as a break and forwarding goes on; a file cut back is reported"

# A line torn by a crash, then the stand's next records (which start the
# chain again after it): the torn line stepped over, its break published
# with it, and every record forwarded.
torn=$work/torn
mkdir -p "$torn"
write_records "$torn" torn $(times 3)
printf '{"time": "2027-01-0' >>"$torn/ovik3-$(date +%F).jsonl"
mosquitto_sub -p "$port" -u plant -P reader -t 'ovik3/torn/#' -v >"$work/torn.sub" 2>/dev/null &
pids+=("$!")
sleep 0.3
"$forward" --broker "mqtt://127.0.0.1:$port" --user stand --password-file "$work/stand.password" \
    --results "$torn" --station torn >"$work/torn.log" 2>&1 &
torn_forwarder=$!
pids+=("$torn_forwarder")
sleep 0.5
write_records "$torn" torn $(times 2)
torn_all() { [ "$(grep -c '^ovik3/torn/records ' "$work/torn.sub")" = 5 ]; }
within torn_all || fail "after a torn line: $(grep -c '^ovik3/torn/records ' "$work/torn.sub") of 5 records; $(cat "$work/torn.log")"
grep -q '^ovik3/torn/break {.*no chained record.*"line": "{\\"time\\": \\"2027-01-0", "line_bytes": 19}$' "$work/torn.sub" ||
    fail "the torn line's break: $(grep break "$work/torn.sub")"
grep -q "no chained record (torn by a crash" "$work/torn.log" || fail "the torn line was not said: $(cat "$work/torn.log")"
grep '^ovik3/torn/forwarder ' "$work/torn.sub" | tail -n 1 | grep -q '"last_error": {"kind": "torn", "text": ".*no chained record' ||
    fail "the torn line in the forwarder's status: $(grep '^ovik3/torn/forwarder ' "$work/torn.sub" | tail -n 1)"
kill -TERM "$torn_forwarder"
wait "$torn_forwarder" || true
[ $failures -eq 0 ] && echo "ok   a torn line is stepped over, its break published, the records after it forwarded"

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
[ "$(status_of tls state)" = offline ] ||
    fail "over TLS nothing came: $(cat "$work/tls.log")"
status=0
out=$(timeout -k 1 10 "$forward" --broker "mqtts://127.0.0.1:$tls_port" --cafile "$work/other.pem" \
    --user stand --password-file "$work/stand.password" --results "$results" 2>&1) || status=$?
[ "$status" = 1 ] || fail "another CA was not refused: $status, $out"
[ $failures -eq 0 ] && echo "ok   TLS with the test's CA; another CA refused"


# Two folders under one path, in two mount namespaces (a share mounted
# alike on two machines): two clients at the broker, neither knocks the
# other off, and each folder's records arrive.
if unshare -rm true 2>/dev/null; then
    shared=$work/shared/results
    mkdir -p "$shared"
    write_records "$shared" outside $(times 40)
    : >"$work/two"
    mosquitto_sub -p "$port" -u plant -P reader -t 'ovik3/outside/records' -t 'ovik3/inside/records' -v \
        >"$work/two" 2>/dev/null &
    pids+=("$!")
    sleep 0.3
    timeout -k 1 4 "$forward" --broker "mqtt://127.0.0.1:$port" --user stand \
        --password-file "$work/stand.password" --results "$shared" --station outside >"$work/outside.log" 2>&1 &
    pids+=("$!")
    export -f write_records times
    timeout -k 1 5 unshare -rm bash -s "$forward" "$port" "$work" "$shared" <<'INSIDE' >"$work/inside.log" 2>&1 || true
set -euo pipefail
forward=$1 port=$2 work=$3 shared=$4
mount -t tmpfs none "$shared"
write_records "$shared" inside $(times 40)
timeout -s TERM 4 "$forward" --broker "mqtt://127.0.0.1:$port" --user stand \
    --password-file "$work/stand.password" --results "$shared" --station inside || true
INSIDE
    sleep 0.5
    [ "$(grep -c '^ovik3/outside/records ' "$work/two")" = 40 ] && [ "$(grep -c '^ovik3/inside/records ' "$work/two")" = 40 ] ||
        fail "two folders under one path: $(grep -c outside "$work/two") and $(grep -c inside "$work/two") of 40 arrived; $(cat "$work/inside.log" "$work/outside.log" | tail -n 5)"
    [ $failures -eq 0 ] && echo "ok   two folders under one path (two mounts): both forwarded, neither knocked off"
else
    echo "skip two folders under one path: no mount namespaces of the test's own here"
fi

# Station names: one that cannot be a topic's is refused at the start, with
# the name and why; the records' stations are escaped, not folded, so that
# a+b, a_b and a/b stay three stations, and a station named witness is not
# the witness.
status=0
out=$(timeout -k 1 5 "$forward" --broker "mqtt://127.0.0.1:$port" --user stand \
    --password-file "$work/stand.password" --results "$results" --station "$(printf 'Platz\xc2\x853')" 2>&1) || status=$?
[ "$status" = 2 ] && echo "$out" | grep -q 'Platz%C2%853.*control character U+0085' ||
    fail "a station with U+0085: status $status, $(echo "$out" | head -n 3)"
names=$work/names
mkdir -p "$names"
for name in 'a+b' 'a_b' 'a/b' "$(printf 'x\xc2\x85y')" 'Prüfplatz 3' witness; do
    write_records "$names" "$name" $(times 1)
done
timeout -k 1 10 mosquitto_sub -p "$port" -u plant -P reader -t 'ovik3/+/records' -v -C 6 -W 5 \
    >"$work/names.topics" 2>/dev/null &
names_sub=$!
sleep 0.3
timeout -k 1 3 "$forward" --broker "mqtt://127.0.0.1:$port" --user stand --password-file "$work/stand.password" \
    --results "$names" --station names >"$work/names.log" 2>&1 || true
wait "$names_sub" || true
got=$(sed "s/ {.*//" "$work/names.topics" | sort | tr '\n' ' ')
[ "$got" = "ovik3/%77itness/records ovik3/Prüfplatz 3/records ovik3/a%2Bb/records ovik3/a%2Fb/records ovik3/a_b/records ovik3/x%C2%85y/records " ] ||
    fail "stations as topics: $got; $(cat "$work/names.log")"
[ $failures -eq 0 ] && echo "ok   a station name that is no topic's refused; a+b, a_b, a/b stay three"


# A shared folder across midnight, one stand's clock 2 minutes behind: its
# last records of the day go into yesterday's file after the others have
# begun today's, and every one of them is forwarded.
midnight=$work/midnight
mkdir -p "$midnight"
yday=$(date -d yesterday +%F) zone=$(date +%:z)
write_records "$midnight" ahead $(times 20 "${yday}T23:59:50.000$zone")
write_records "$midnight" behind $(times 20 "${yday}T23:57:50.000$zone")
write_records "$midnight" ahead $(times 20 "$(date +%F)T00:00:00.100$zone")
mosquitto_sub -p "$port" -u plant -P reader -t 'ovik3/ahead/records' -t 'ovik3/behind/records' \
    >"$work/midnight.sub" 2>/dev/null &
pids+=("$!")
sleep 0.3
"$forward" --broker "mqtt://127.0.0.1:$port" --user stand --password-file "$work/stand.password" \
    --results "$midnight" --state "$work/midnight.state" --station midnight >"$work/midnight.log" 2>&1 &
midnight_forwarder=$!
pids+=("$midnight_forwarder")
midnight_all() { [ "$(sort -u "$work/midnight.sub")" = "$(cat "$midnight"/*.jsonl | sort)" ]; }
within midnight_all || fail "across midnight, before the late records: $(sort -u "$work/midnight.sub" | wc -l) arrived"
# The stand behind: its last minute of yesterday, then its midnight.
write_records "$midnight" behind $(times 100 "${yday}T23:59:00.788$zone")
write_records "$midnight" ahead $(times 5 "$(date +%F)T00:01:00.000$zone")
within midnight_all || fail "across midnight, a clock behind: $(sort -u "$work/midnight.sub" | wc -l) of $(cat "$midnight"/*.jsonl | wc -l) arrived"
# Started again, it goes on in both days' files from where it stood.
kill -TERM "$midnight_forwarder"
wait "$midnight_forwarder" || true
write_records "$midnight" behind $(times 3 "${yday}T23:59:59.900$zone")
"$forward" --broker "mqtt://127.0.0.1:$port" --user stand --password-file "$work/stand.password" \
    --results "$midnight" --state "$work/midnight.state" --station midnight >>"$work/midnight.log" 2>&1 &
midnight_forwarder=$!
pids+=("$midnight_forwarder")
within midnight_all || fail "across midnight, started again: $(sort -u "$work/midnight.sub" | wc -l) of $(cat "$midnight"/*.jsonl | wc -l) arrived"
kill -TERM "$midnight_forwarder"
wait "$midnight_forwarder" || true
[ "$(grep -c '^20[0-9-]* ' "$work/midnight.state")" = 2 ] || fail "both days are followed: $(cat "$work/midnight.state")"
# Quiet past the grace after a newer one appeared, yesterday's file is left.
"$forward" --broker "mqtt://127.0.0.1:$port" --user stand --password-file "$work/stand.password" \
    --results "$midnight" --state "$work/midnight.state" --station midnight --day-grace 1 >>"$work/midnight.log" 2>&1 &
midnight_forwarder=$!
pids+=("$midnight_forwarder")
only_today() { [ "$(cut -d ' ' -f 1 "$work/midnight.state" | tail -n +2)" = "$(date +%F)" ]; }
sleep 1
within only_today || fail "yesterday's file is not left: $(cat "$work/midnight.state")"
kill -TERM "$midnight_forwarder"
wait "$midnight_forwarder" || true
[ $failures -eq 0 ] && echo "ok   a shared folder across midnight with a clock 2 minutes behind: every record forwarded, the day left when quiet"


# The shipped broker configuration and ACL, only their paths made the
# test's own: over TLS with the CA's file, the stand publishes under its
# station; it cannot publish as another station, nor the readers at all.
shipped=$(cd "$(dirname "$0")/../packaging/examples" && pwd)
acl_port=$(free_port)
sed -e "s|/etc/mosquitto/certs/ca.pem|$work/ca.pem|; s|/etc/mosquitto/certs/broker.pem|$work/server.pem|" \
    -e "s|/etc/mosquitto/certs/broker.key|$work/server.key|; s|/etc/mosquitto/ovik3.passwd|$work/acl.passwd|" \
    -e "s|/etc/mosquitto/ovik3.acl|$work/ovik3.acl|; s|^listener 8883$|listener $acl_port 127.0.0.1|" \
    "$shipped/mosquitto.conf" >"$work/shipped.conf"
mkdir -p "$work/shipped-store"
printf 'user %s\npersistence_location %s/shipped-store/\n' "$(id -un)" "$work" >>"$work/shipped.conf"
cp "$shipped/mosquitto.acl" "$work/ovik3.acl"
mosquitto_passwd -c -b "$work/acl.passwd" stand7 secret 2>/dev/null
mosquitto_passwd -b "$work/acl.passwd" plant reader 2>/dev/null
mosquitto -c "$work/shipped.conf" >"$work/shipped.log" 2>&1 &
shipped_broker=$!
pids+=("$shipped_broker")
listening "$acl_port" || fail "the shipped configuration: $(cat "$work/shipped.log")"
acl=$work/acl
mkdir -p "$acl"
write_records "$acl" 'Pruefplatz 7' $(times 3)
write_records "$acl" 'Pruefplatz 8' $(times 2)
mosquitto_sub -h 127.0.0.1 -p "$acl_port" --cafile "$work/ca.pem" -u plant -P reader -t 'ovik3/#' -v \
    >"$work/acl.sub" 2>"$work/acl.sub.log" &
pids+=("$!")
sleep 0.3
timeout -k 1 -s TERM 2 "$forward" --broker "mqtts://127.0.0.1:$acl_port" --cafile "$work/ca.pem" --user stand7 \
    --password-file "$work/stand.password" --results "$acl" --station 'Pruefplatz 7' >"$work/acl.log" 2>&1 || true
timeout -k 1 5 mosquitto_pub -h 127.0.0.1 -p "$acl_port" --cafile "$work/ca.pem" -u plant -P reader -q 1 \
    -t 'ovik3/Pruefplatz 7/records' -m forged-by-a-reader 2>/dev/null || true
# Stand 7's user as stand 8: a record in its place, a retained GUT and offline.
for topic in records COM1/1/test forwarder; do
    timeout -k 1 5 mosquitto_pub -h 127.0.0.1 -p "$acl_port" --cafile "$work/ca.pem" -u stand7 -P secret -q 1 -r \
        -t "ovik3/Pruefplatz 8/$topic" -m '{"seq": 211, "result": "GUT", "state": "offline"}' 2>/dev/null || true
done
sleep 0.5
[ "$(grep -c '^ovik3/Pruefplatz 7/records {' "$work/acl.sub")" = 3 ] && grep -q '^ovik3/Pruefplatz 7/forwarder {"state": "online"' "$work/acl.sub" ||
    fail "the shipped configuration, a stand's own records: $(cut -c 1-80 "$work/acl.sub"; cat "$work/acl.log" "$work/acl.sub.log")"
! grep -q '^ovik3/Pruefplatz 8/\|forged-by-a-reader' "$work/acl.sub" || fail "the shipped ACL let a forgery through: $(grep -c . "$work/acl.sub")"
[ $failures -eq 0 ] && echo "ok   the shipped broker configuration: TLS, a stand writes only its own station, readers only read"

# A record the broker's ACL denies (a station the stand's user may not write)
# is said once, and the position stays before it while the records after it
# go out; once the ACL allows it (the broker reloaded), every record arrives.
denied=$work/denied
mkdir -p "$denied"
write_records "$denied" 'Pruefplatz 7' $(times 2)
write_records "$denied" 'Pruefplatz 9' $(times 3 "$(date +%F)T00:00:01.000$(date +%:z)")
write_records "$denied" 'Pruefplatz 7' $(times 2 "$(date +%F)T00:00:02.000$(date +%:z)")
mosquitto_sub -h 127.0.0.1 -p "$acl_port" --cafile "$work/ca.pem" -u plant -P reader -q 1 -t 'ovik3/+/records' \
    >"$work/denied.sub" 2>"$work/denied.sub.log" &
pids+=("$!")
sleep 0.3
"$forward" --broker "mqtts://127.0.0.1:$acl_port" --cafile "$work/ca.pem" --user stand7 \
    --password-file "$work/stand.password" --results "$denied" --state "$work/denied.state" \
    --station 'Pruefplatz 7' >"$work/denied.log" 2>&1 &
denied_forwarder=$!
pids+=("$denied_forwarder")
# Tried again at least twice meanwhile (pauses of 1 and 2 s).
sleep 3.5
state_seq() { cut -d ' ' -f 3 "$work/denied.state" 2>/dev/null | tail -n +2; }
[ "$(grep -c 'refused ovik3/Pruefplatz 9/records: Not authorized (0x87)' "$work/denied.log")" = 1 ] ||
    fail "a denied record is said once: $(cat "$work/denied.log")"
[ "$(state_seq)" = 2 ] || fail "the position moved past a denied record: $(cat "$work/denied.state" 2>/dev/null)"
# Said at the broker too: the forwarder's status, published at its next
# connect, names the refusal as its last error.
timeout -k 1 10 mosquitto_sub -h 127.0.0.1 -p "$acl_port" --cafile "$work/ca.pem" -u plant -P reader \
    -t 'ovik3/Pruefplatz 7/forwarder' -C 1 -W 3 2>/dev/null |
    grep -q '"last_error": {"kind": "denied", "text": "the broker refused ovik3/Pruefplatz 9/records: Not authorized (0x87)"' ||
    fail "a denied record in the forwarder's status"
sed -i 's|^topic write ovik3/Pruefplatz 7/#$|&\ntopic write ovik3/Pruefplatz 9/#|' "$work/ovik3.acl"
kill -HUP "$shipped_broker"
denied_all() {
    [ "$(state_seq)" = 7 ] && python3 - "$work/denied.sub" "$denied"/*.jsonl <<'PY'
import sys
got = set(open(sys.argv[1]).read().splitlines())
want = set(open(sys.argv[2]).read().splitlines())
sys.exit(0 if want <= got else 1)
PY
}
for _ in $(seq 200); do denied_all && break; sleep 0.05; done
denied_all || fail "after the ACL allowed it, not every record arrived: state $(state_seq), $(grep -c . "$work/denied.sub") received; $(cat "$work/denied.log")"
grep -q 'the broker takes ovik3/Pruefplatz 9/records again' "$work/denied.log" || fail "the broker's taking it again is not said: $(cat "$work/denied.log")"
kill -TERM "$denied_forwarder"
wait "$denied_forwarder" || fail "the forwarder did not end cleanly after a denied record"
[ $failures -eq 0 ] && echo "ok   a record the ACL denies: said once, the position kept before it, every record once allowed"

[ $failures -eq 0 ] || { echo "--- forward.log"; cat "$work/forward.log"; exit 1; }
echo "ovik3-forward against mosquitto: all passed"
