#!/usr/bin/env bash
# ovik3-forward's tests and summary topics against a real mosquitto on
# 127.0.0.1, started here with a configuration of this test's own: each
# finished test published once (also across a restart), the day's summary
# counted as ovik3ctl results --summary counts the same folder, and a line
# changed in place after it was published changing nothing retained.
#   forward_summary_test.sh OVIK3-FORWARD OVIK3CTL
set -euo pipefail
forward=$1 ctl=$2
for tool in mosquitto mosquitto_sub; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 1; }
done
work=$(mktemp -d /tmp/ovik3-summary-XXXXXX)
. "$(dirname "$0")/support/script_test.sh"
export OVIK3_SYSTEM_CONF=$work/none XDG_CONFIG_HOME=$work/none
results=$work/results
mkdir -p "$results"
export OVIK3_RESULTS=$results

port=$(free_port)
cat >"$work/mosquitto.conf" <<CONF
allow_anonymous true
listener $port 127.0.0.1
CONF
mosquitto -c "$work/mosquitto.conf" >>"$work/mosquitto.log" 2>&1 &
pids+=("$!")
within bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null || { cat "$work/mosquitto.log"; exit 1; }

# Records appended to today's file, chained as the journal chains them: one
# JSON object a line on standard input, without seq and hash.
cat >"$work/append.py" <<'PY'
import datetime, glob, hashlib, json, os, sys
folder, ago = sys.argv[1], int(sys.argv[2])
day = (datetime.date.today() - datetime.timedelta(days=ago)).isoformat()
path = os.path.join(folder, "ovik3-%s.jsonl" % day)
lines = open(path).read().split("\n")[:-1] if os.path.exists(path) else []
last = json.loads(lines[-1]) if lines else None
earlier = sorted(p for p in glob.glob(os.path.join(folder, "ovik3-*.jsonl")) if p < path)
after = json.loads(open(earlier[-1]).read().split("\n")[-2]) if earlier else None
with open(path, "a") as f:
    for line in sys.stdin:
        body = line.strip().replace("DAY", day)[:-1]
        if last:
            body += ', "seq": %d' % (last["seq"] + 1)
            before = last["hash"]
        else:
            body += ', "chain_start": "new day", "after_day": %s, "after_seq": %s, "after_hash": %s, "seq": 1' % (
                json.dumps(after and after["time"][:10]), json.dumps(after and after["seq"]),
                json.dumps(after and after["hash"]))
            before = ""
        digest = hashlib.sha256((before + "\n" + body + "}").encode()).hexdigest()
        text = body + ', "hash": "%s"}' % digest
        f.write(text + "\n")
        last = json.loads(text)
PY
append() { python3 "$work/append.py" "$results" "${ago:-0}"; } # today's file, or $ago days before
# A test of a unit (or of none) at a station, ended by the disconnect after it:
#   tests STATION ADDRESS HH:MM STATUS1 [DUT]...   (STATUS1 - for none read)
tests() {
    python3 - "$@" <<'PY' | append
import json, sys
station, address, at, status = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
for i, dut in enumerate(sys.argv[5:] or ["-"]):
    base = {"station": station, "user": "u", "program": "ovik3ctl", "version": "1.1.0",
            "pid": 1, "port": "COM1", "device": "/dev/a", "address": address}
    time = "DAYT%s:%02d.000+01:00" % (at, i)
    def record(event, **fields):
        print(json.dumps(dict({"time": time, "event": event}, **base, **fields)))
    record("start", id="ZEB-1", minwert=1.0, maxwert=2.0, mode=1, answer="follows",
           **({"dut": dut} if dut != "-" else {}))
    record("started", acknowledged=True, code=0, reason=None)
    if status != "-":
        record("status", status1=int(status), status2=1 if int(status) & 4 else 0, id="ZEB-1")
    record("disconnect")
PY
}
# Yesterday's tests first: a summary of their own.
ago=1 tests S7 5 15:00 66 SN-1
ago=1 tests S7 5 15:10 129 SN-2 SN-1
tests S7 5 08:00 66 SN-1 SN-2 SN-3
tests S7 5 08:10 129 SN-4 SN-5
tests S7 5 09:00 66 SN-4
tests S7 5 09:10 132 SN-5
tests S7 5 09:20 66 SN-5
tests S7 6 10:00 66 - -
tests S7 6 10:10 192
tests S7 6 10:20 - SN-6
tests "Prüfplatz 8" 1 11:00 66 SN-7 SN-8
tests "Prüfplatz 8" 1 11:30 129 SN-8

sub() { # the retained messages of the pattern, as "TOPIC PAYLOAD" (the broker sends them at once)
    timeout -k 1 -s INT 0.4 mosquitto_sub -p "$port" -t "$1" -v 2>/dev/null || true
}
mosquitto_sub -p "$port" -i plant-tests -c -q 1 -t 'ovik3/+/tests' -v >>"$work/tests" 2>>"$work/sub.log" &
pids+=("$!")
sleep 0.3
forward_start() {
    "$forward" --broker "mqtt://127.0.0.1:$port" --state "$work/state" --station S7 \
        >>"$work/forward.log" 2>&1 &
    forwarder=$!
    pids+=("$forwarder")
}
forward_start

# Each finished test once, on its station's topic, as results --json shows it.
expected=$("$ctl" results --json | python3 -c '
import json, sys
print(len(json.load(sys.stdin)))')
published() { [ "$(wc -l <"$work/tests")" -ge "$1" ]; }
within published "$expected" || fail "tests published: $(wc -l <"$work/tests") of $expected"
check_tests() {
    "$ctl" results --json | python3 -c '
import json, sys
rows = json.load(sys.stdin)
got = [(l[:l.index(" {")], l[l.index(" {") + 1:]) for l in open(sys.argv[1]).read().splitlines()]
ids = [json.loads(p)["test_id"] for t, p in got]
assert len(ids) == len(set(ids)) == len(rows), ("not each once", len(ids), len(set(ids)), len(rows))
for row in rows:
    topic, payload = got[ids.index(row["test"].replace("#", "/"))]
    t = json.loads(payload)
    assert topic == "ovik3/%s/tests" % row["station"], topic
    assert {k: t[k] for k in row} == row, (row, t)
    assert len(t["source"]) == 16 and all(c in "0123456789abcdef" for c in t["source"]), t
    assert all(isinstance(l, str) for l in t["leds"]), t
sample = json.loads(got[ids.index([r for r in rows if r["dut"] == "SN-3"][0]["test"].replace("#", "/"))][1])
assert sample["leds"] == ["pos. OK", "OK"] and sample["result"] == "GUT", sample
' "$work/tests"
}
check_tests || fail "the tests topic: $(cat "$work/tests")"
[ $failures -eq 0 ] && echo "ok   each finished test published once ($expected), as results --json shows it"

# The day's summary, retained: the counts of results --summary --by station
# of the day; yesterday's on a topic of its own.
today=$(date +%F) yesterday=$(date -d yesterday +%F)
counted() { "$ctl" results --summary --by station --json --from "$1" --to "$1"; }
check_summary() { # against the folder's summary of today as it stands (or as given in $1)
    local summary
    summary=$(sub 'ovik3/+/summary/#')
    python3 - "${1:-$(counted "$today")}" "$(counted "$yesterday")" "$summary" "$today" "$yesterday" \
        "${@:2}" <<'PY'
import json, sys
today, yesterday = sys.argv[4], sys.argv[5]
want = {g["station"]: g for g in json.loads(sys.argv[1])}
before = {g["station"]: g for g in json.loads(sys.argv[2])}
got = {}
for line in sys.argv[3].splitlines():
    got[line[:line.index(" {")]] = json.loads(line[line.index(" {") + 1:])
assert len(got) == 2 * len(want) + len(before), sorted(got)
def same(w, s, day):
    assert s["station"] == w["station"] and s["day"] == day and s["last_record"].startswith(day), s
    assert {k: s[k] for k in w if k != "station"} == {k: w[k] for k in w if k != "station"}, (w, s)
for station, w in want.items():
    s = got["ovik3/%s/summary" % station]
    assert s == got["ovik3/%s/summary/%s" % (station, today)], (s, got)
    same(w, s, today)
for station, w in before.items():
    same(w, got["ovik3/%s/summary/%s" % (station, yesterday)], yesterday)
if len(sys.argv) > 6:  # the units as this test wrote them
    s7 = got["ovik3/S7/summary"]
    assert (s7["units"], s7["first_pass"], s7["retests"], s7["no_unit"]) == (6, 3, 3, 3), s7
    s7 = got["ovik3/S7/summary/" + yesterday]
    assert (s7["units"], s7["first_pass"], s7["retests"]) == (2, 1, 1), s7
PY
}
first() { check_summary "" first; }
within first 2>/dev/null || { first; fail "the summary topics: $(sub 'ovik3/+/summary/#')"; }
[ $failures -eq 0 ] && echo "ok   the day's summary per station retained, counted as results --summary counts"

# Started again, it reads what it forwarded before: nothing is published on
# the tests topic a second time; the summary stays.
kill "$forwarder"
wait "$forwarder" 2>/dev/null || true
forward_start
tests S7 5 12:00 66 SN-9
within published $((expected + 1)) || fail "the test after the restart was not published"
sleep 0.3
expected=$((expected + 1))
check_tests || fail "after a restart, the tests topic: $(cat "$work/tests")"
within check_summary 2>/dev/null || fail "the summary after a restart: $(sub 'ovik3/+/summary')"
[ $failures -eq 0 ] && echo "ok   started again: no test published twice, the summary goes on"

# A published status line changed in place at its length (SCHLECHT to GUT):
# the next record changes nothing the summary counted.
before=$(counted "$today")
day_file=$results/ovik3-$today.jsonl
sed -i '0,/"status1": 129, /s//"status1": 102, /' "$day_file"
counted "$today" | python3 -c '
import json, sys
assert [g["schlecht"] for g in json.load(sys.stdin) if g["station"] == "S7"] == [2]' ||
    fail "the edit was not made"
echo '{"time": "DAYT12:30:00.000+01:00", "event": "connect", "station": "S7", "port": "COM2", "address": 1}' |
    append
last_is() { sub 'ovik3/S7/summary' | grep -q '"last_record": "[0-9-]*T12:30:00.000+01:00"'; }
within last_is || fail "the record after the edit was not counted: $(sub 'ovik3/S7/summary')"
check_summary "$before" || fail "an edit behind the forwarder's back changed the summary: $(sub 'ovik3/+/summary')"
[ $failures -eq 0 ] && echo "ok   a line changed in place after it was published changes nothing retained"

if [ $failures -ne 0 ]; then
    echo "--- forwarder"
    cat "$work/forward.log"
    exit 1
fi
