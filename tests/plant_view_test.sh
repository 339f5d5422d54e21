#!/usr/bin/env bash
# ovik3ctl plant on a terminal (tmux) against a mosquitto of the test's own
# on 127.0.0.1, while a stand's test topic changes every 0.1 s: forwarders'
# statuses (a shared folder's and the plain word of an older one), the
# stations' summaries, and records of which one conflicts with another.
#   plant_view_test.sh OVIK3CTL
set -euo pipefail
ctl=$1
for tool in mosquitto mosquitto_pub tmux python3; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 77; }
done
work=$(mktemp -d /tmp/ovik3-plant-XXXXXX)
session=ovik3-plant-$$
. "$(dirname "$0")/support/script_test.sh"
cleanup_more() {
    tmux kill-session -t "$session" 2>/dev/null || true
}
export OVIK3_SYSTEM_CONF=/nonexistent XDG_CONFIG_HOME=/nonexistent
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\n' "$port" >"$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.05
done

# A test that began SECONDS ago, as the forwarder publishes it.
test_json() { # SECONDS RESULT DUT
    python3 -c 'import sys, datetime
t = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(seconds=int(sys.argv[1]))
s = t.isoformat(timespec="milliseconds")
print("{\"time\": \"%s\", \"result\": \"%s\", \"dut\": \"%s\", \"status_time\": \"%s\"}"
      % (s, sys.argv[2], sys.argv[3], s))' "$@"
}
retain() { timeout -k 1 5 mosquitto_pub -p "$port" -q 1 -r -t "$1" -m "$2"; }
# A forwarder's status: forwarder_json STATE STATION...
forwarder_json() {
    python3 -c 'import json, sys
print(json.dumps({"state": sys.argv[1], "host": "server", "folder": "/srv/ovik3/results",
    "source": "3f9a0c1d2b4e5f60", "client": "ovik3-forward-server-3f9a0c1d2b4e",
    "stations": sys.argv[2:], "position": {"file": "ovik3-2027-01-02.jsonl", "day": "2027-01-02", "seq": 211},
    "last_error": None, "time": "2027-01-02T10:00:00.000+01:00"}, ensure_ascii=False))' "$@"
}
# A station's summary of a day: summary_json STATION DAY TESTS GUT SCHLECHT
summary_json() {
    python3 -c 'import json, sys
s, day, n, gut, bad = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:])
print(json.dumps({"station": s, "day": day, "source": "3f9a0c1d2b4e5f60", "tests": n, "gut": gut,
    "schlecht": bad, "unklar": n - gut - bad, "offen": 0, "yield": gut / (gut + bad) if gut + bad else None,
    "units": n, "first_pass": gut, "fpy": None, "retests": 0, "no_unit": 0,
    "hours": [{"hour": h, "tests": 0, "gut": 0, "schlecht": 0} for h in range(24)],
    "causes": {">GW": bad}, "last_record": "2027-01-02T10:00:00.000+01:00"}, ensure_ascii=False))' "$@"
}
# Two devices of a station whose name is wider in bytes than on the screen,
# a stand quiet for 20 minutes, and one gone two days ago.
retain 'ovik3/Prüfplatz 3/forwarder' online
retain 'ovik3/Prüfplatz 3/COM1/5/test' "$(test_json 300 GUT SN-7)"
retain 'ovik3/Prüfplatz 3/COM1/6/test' "$(test_json 5 SCHLECHT SN-8)"
retain 'ovik3/Platz 1/forwarder' online
retain 'ovik3/Platz 1/COM2/3/test' "$(test_json 1200 GUT SN-1)"
retain 'ovik3/Alt/forwarder' offline
retain 'ovik3/Alt/COM1/1/test' "$(test_json 172800 GUT SN-9)"
# A shared folder's server: its stations carried by its forwarder.
retain 'ovik3/results-server/forwarder' "$(forwarder_json online 'Pruefplatz 1' 'Pruefplatz 2')"
retain 'ovik3/Pruefplatz 1/COM1/1/test' "$(test_json 30 GUT SN-2)"
# Today's counts of one stand, yesterday's of another.
retain 'ovik3/Prüfplatz 3/summary' "$(summary_json 'Prüfplatz 3' "$(date +%F)" 57 50 5)"
retain 'ovik3/Platz 1/summary' "$(summary_json 'Platz 1' "$(date -d yesterday +%F)" 9 9 0)"
# The flood: a new status of a busy stand every 0.1 s.
(
    while :; do
        timeout -k 1 5 mosquitto_pub -p "$port" -q 1 -r -t 'ovik3/Busy/COM1/1/test' \
            -m "{\"time\": \"$(date -u +%Y-%m-%dT%H:%M:%S.%3N+00:00)\", \"result\": \"offen\"}" || true
        sleep 0.1
    done
) &
pids+=($!)
sleep 0.3

tmux new-session -d -s "$session" -x 160 -y 50 \
    "$ctl plant --broker mqtt://127.0.0.1:$port; sleep 30"
screen=""
for _ in $(seq 10); do
    sleep 0.1
    screen=$(tmux capture-pane -p -t "$session")
    grep -q 'Alt' <<<"$screen" && break
done
python3 - "$screen" <<'PY' || fail "ovik3ctl plant on a terminal within a second of its start: $screen"
import re, sys
lines = [l for l in sys.argv[1].splitlines() if l.strip()]
row = lambda station: next(l for l in lines if l.startswith(station + " "))
one, two, gone = row("Prüfplatz 3"), row("Platz 1"), row("Alt")
shared, carried = row("Pruefplatz 1"), row("Pruefplatz 2")
# Columns by display width: the DUT column begins at the same place.
assert one.index("SN-8") == two.index("SN-1") == gone.index("SN-9"), "misaligned"
assert one.split()[2:4] == ["2", "COM1/6"], one  # one row, both devices
assert re.search(" vor [0-9] s ", one) and "1 GUT, 1 SCHLECHT" in one and one.endswith("online"), one
assert "vor 20 min" in two and re.search("online +still$", two), two
assert "vor 2 Tagen" in gone and re.search("offline +weg$", gone), gone
assert lines[-1].startswith("Alt"), "a stand gone is not listed among the live"
# Today's tests and yield from the summary; another day's are not today's.
assert re.search(" SN-8 +57 +90\\.9 % +SCHLECHT ", one), one
assert re.search(" SN-1 +- +- +GUT ", two), two
# A shared folder's stations with the forwarder that carries them.
assert shared.endswith("online (results-server)") and "SN-2" in shared, shared
assert re.search("online \\(results-server\\) +still$", carried), carried
assert not any(l.startswith("results-server ") for l in lines), "the server is no stand"
PY
[ $failures -eq 0 ] && echo "ok   ovik3ctl plant draws within a second under a message every 0.1 s, aligned, quiet and gone stands marked, today's counts, a shared folder's forwarder"

# Records: a copy (the same station, source, file, seq and hash) is dropped;
# another record in its place is a conflict, reported with both hashes.
record() { # STATION SEQ HASH [SOURCE FILE]
    timeout -k 1 5 mosquitto_pub -p "$port" -q 1 -V 5 -t "ovik3/$1/records" \
        -D publish user-property source "${4:-3f9a0c1d2b4e5f60}" -D publish user-property file "${5:-ovik3-2027-01-02.jsonl}" \
        -m "{\"time\": \"2027-01-02T10:00:00.000+01:00\", \"event\": \"set\", \"station\": \"$1\", \"seq\": $2, \"hash\": \"$3\"}"
}
timeout -k 1 10 "$ctl" plant --broker "mqtt://127.0.0.1:$port" --json >"$work/plant.json" 2>&1 &
plant_json=$!
sleep 0.5
record 'Pruefplatz 8' 210 aa
record 'Pruefplatz 8' 211 bb
record 'Pruefplatz 8' 211 bb                                  # a copy
record 'Pruefplatz 8' 211 cc                                  # a conflict
record 'Pruefplatz 8' 211 cc 0123456789abcdef                 # another folder's
record 'Pruefplatz 8' 211 cc 3f9a0c1d2b4e5f60 ovik3-2027-01-03.jsonl # another file's
# The server's connection lost: its will, made at its first connect, names
# no station; its stations are still its own, offline.
retain 'ovik3/results-server/forwarder' "$(forwarder_json offline | sed 's/}$/, "will": true}/')"
wait "$plant_json" || fail "ovik3ctl plant --json: $(cat "$work/plant.json")"
python3 - "$work/plant.json" <<'PY' || fail "copies and conflicts: $(cat "$work/plant.json")"
import json, sys
p = json.load(open(sys.argv[1]))
assert p["copies"] == 1, p["copies"]
c = p["conflicts"]
assert len(c) == 1 and c[0]["seq"] == 211 and c[0]["hash"] == "cc" and c[0]["first_hash"] == "bb", c
assert c[0]["source"] == "3f9a0c1d2b4e5f60" and c[0]["file"] == "ovik3-2027-01-02.jsonl", c
s = p["stations"]
assert s["Pruefplatz 8"]["conflicts"] == 1, s["Pruefplatz 8"]
assert s["Pruefplatz 2"]["forwarder"] == "offline" and s["Pruefplatz 2"]["via"] == "results-server", s
assert s["Prüfplatz 3"]["summary"]["tests"] == 57 and s["Alt"]["forwarder"] == "offline", s
assert p["forwarders"] == {"Alt": "offline", "Platz 1": "online", "Prüfplatz 3": "online",
                           "results-server": "offline"}, p["forwarders"]
PY
retain 'ovik3/results-server/forwarder' "$(forwarder_json online 'Pruefplatz 1' 'Pruefplatz 2')"
# On the terminal, drawn since, the station is marked.
screen=$(tmux capture-pane -p -t "$session")
grep -q '^Pruefplatz 8 .* Konflikt$' <<<"$screen" || fail "a conflict on the terminal: $screen"
[ $failures -eq 0 ] && echo "ok   ovik3ctl plant drops a copy of a record and reports a conflicting one; a will keeps the stations heard"

# Not on a terminal: each drawing follows the other, a few a second at most.
timeout -k 3 --preserve-status -s INT 2 "$ctl" plant --broker "mqtt://127.0.0.1:$port" --devices \
    >"$work/table" 2>&1 || true
draws=$(grep -c '^station' "$work/table" || true)
[ "$draws" -ge 2 ] && [ "$draws" -le 10 ] || fail "ovik3ctl plant drew $draws times in 2 s: $(cat "$work/table")"
grep -q '^Prüfplatz 3 *COM1 *6 .* vor [0-9]* s *SN-8 *SCHLECHT *online$' "$work/table" ||
    fail "ovik3ctl plant --devices: $(cat "$work/table")"
[ $failures -eq 0 ] && echo "ok   ovik3ctl plant --devices: a row for each device, drawn $draws times in 2 s"
exit $((failures > 0))
