#!/usr/bin/env bash
# ovik3ctl plant on a terminal (tmux) against a mosquitto of the test's own
# on 127.0.0.1, while a stand's test topic changes every 0.1 s.
#   plant_view_test.sh OVIK3CTL
set -euo pipefail
ctl=$1
for tool in mosquitto mosquitto_pub tmux python3; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 77; }
done
work=$(mktemp -d /tmp/ovik3-plant-XXXXXX)
session=ovik3-plant-$$
pids=()
cleanup() {
    tmux kill-session -t "$session" 2>/dev/null || true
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
# Two devices of a station whose name is wider in bytes than on the screen,
# a stand quiet for 20 minutes, and one gone two days ago.
retain 'ovik3/Prüfplatz 3/forwarder' online
retain 'ovik3/Prüfplatz 3/COM1/5/test' "$(test_json 300 GUT SN-7)"
retain 'ovik3/Prüfplatz 3/COM1/6/test' "$(test_json 5 SCHLECHT SN-8)"
retain 'ovik3/Platz 1/forwarder' online
retain 'ovik3/Platz 1/COM2/3/test' "$(test_json 1200 GUT SN-1)"
retain 'ovik3/Alt/forwarder' offline
retain 'ovik3/Alt/COM1/1/test' "$(test_json 172800 GUT SN-9)"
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
# Columns by display width: the DUT column begins at the same place.
assert one.index("SN-8") == two.index("SN-1") == gone.index("SN-9"), "misaligned"
assert one.split()[2:4] == ["2", "COM1/6"], one  # one row, both devices
assert re.search(" vor [0-9] s ", one) and "1 GUT, 1 SCHLECHT" in one and one.endswith("online"), one
assert "vor 20 min" in two and re.search("online +still$", two), two
assert "vor 2 Tagen" in gone and re.search("offline +weg$", gone), gone
assert lines[-1].startswith("Alt"), "a stand gone is not listed among the live"
PY
[ $failures -eq 0 ] && echo "ok   ovik3ctl plant draws within a second under a message every 0.1 s, aligned, quiet and gone stands marked"

# Not on a terminal: each drawing follows the other, a few a second at most.
timeout -k 3 --preserve-status -s INT 2 "$ctl" plant --broker "mqtt://127.0.0.1:$port" --devices \
    >"$work/table" 2>&1 || true
draws=$(grep -c '^station' "$work/table" || true)
[ "$draws" -ge 2 ] && [ "$draws" -le 10 ] || fail "ovik3ctl plant drew $draws times in 2 s: $(cat "$work/table")"
grep -q '^Prüfplatz 3 *COM1 *6 .* vor [0-9] s *SN-8 *SCHLECHT *online$' "$work/table" ||
    fail "ovik3ctl plant --devices: $(cat "$work/table")"
[ $failures -eq 0 ] && echo "ok   ovik3ctl plant --devices: a row for each device, drawn $draws times in 2 s"
exit $((failures > 0))
