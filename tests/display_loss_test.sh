#!/usr/bin/env bash
# The panel's display goes away while a connection stands: the program ends
# with exit code 1, without an abort, and the traffic log records that COM1
# was closed.
#   display_loss_test.sh OVIK3_SESSION OVIK3_SIM
set -euo pipefail
session=$1 sim=$2
command -v Xvfb >/dev/null || { echo "Xvfb is not installed"; exit 1; }
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# An X server of this test's own, which the test ends.
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
pids+=("$xvfb")
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
display=:$(head -n 1 "$work/display")

# The simulator on a pseudo-terminal, its standard input held open.
mkfifo "$work/sim-in"
"$sim" --no-pacing --device 5:ZEB-OVIK3-0005 --link "$work/com1" <"$work/sim-in" >/dev/null &
pids+=("$!")
exec 4>"$work/sim-in"
for _ in $(seq 100); do [ -e "$work/com1" ] && break; sleep 0.05; done

mkdir -p "$work/config/ovik3"
printf 'trace = %s\n' "$work/line.log" >"$work/config/ovik3/ovik3.conf"
status=0
env -u WAYLAND_DISPLAY DISPLAY="$display" QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" \
    OVIK3_COM1="$work/com1" timeout 30 "$session" "$work" pick:ADRESSE:5 click:VERBINDEN \
    wait:20 2>"$work/stderr" &
program=$!
for _ in $(seq 100); do grep -q "S1R" "$work/line.log" 2>/dev/null && break; sleep 0.1; done
grep -q "S1R" "$work/line.log" || { echo "FAIL never connected"; cat "$work/stderr"; exit 1; }
kill "$xvfb"
wait "$program" || status=$?
failures=0
[ "$status" -eq 1 ] && echo "ok   ended with exit code 1" ||
    { echo "FAIL ended with $status"; failures=1; }
grep -q "terminate called" "$work/stderr" && { echo "FAIL aborted"; failures=1; }
tail -n 1 "$work/line.log" | grep -q "COM1 close" && echo "ok   the log closes COM1" ||
    { echo "FAIL the log's last line: $(tail -n 1 "$work/line.log")"; failures=1; }
[ "$failures" -eq 0 ] || { cat "$work/stderr"; exit 1; }
