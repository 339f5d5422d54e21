#!/usr/bin/env bash
# ovik3Steuerung.exe under Wine and Xvfb with a folder of test plans: the ring
# "Prüfplan" picked with mouse and keys writes the plan's values to the
# simulator and reads them back, a start goes out with the plan in its record,
# and after a reset of the device (its values its own again) START sends
# nothing. Pictures go to build-win/demo/.
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib/common.sh"
ovik3_own_display 640x480x24 "$0" "$@"
. "$OVIK3_ROOT/scripts/lib/sim.sh"
. "$OVIK3_ROOT/scripts/lib/wine.sh"

PROGRAM=${OVIK3_WIN_PROGRAMS:-$OVIK3_WIN_BUILD}/ovik3Steuerung.exe
DEMO=$OVIK3_WIN_BUILD/demo
work=$(mktemp -d)
mkdir -p "$DEMO"
failures=0

wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
ovik3_wine_prefix
ovik3_wine_unlink_ports
ovik3_start_sim --device 5:ZEB-OVIK3-0005 --link "$OVIK3_WINE_PORTS/com1" --trace "$work/sim.log"

fail() {
    echo "FAIL $*" >&2
    failures=$((failures + 1))
}
count() { grep -cF -- "rx $1" "$work/sim.log" || true; }
received() { # a frame, a count of them if given, within 15 s
    for _ in $(seq 150); do
        [ "$(count "$1")" -ge "${2:-1}" ] && return 0
        sleep 0.1
    done
    fail "the simulator never received $1 (${2:-1})"
    return 1
}
boxes=$("$OVIK3_ROOT/build/tools/panel-boxes")
at() { # the text of a ring, or the middle of a button
    local left top width height
    read -r left top width height < <(awk -v name="$1" '$1 == name { print $2, $3, $4, $5 }' \
        <<<"$boxes")
    case ${2:-middle} in
    middle) echo $((left + width / 2)) $((top + height / 2)) ;;
    text) echo $((left + (width - 16) / 2)) $((top + height / 2)) ;;
    esac
}
# shellcheck disable=SC2046 # the point is two words
click_on() { xdotool mousemove --window "$window" $(at "$@") click 1; }
picture() {
    sleep 0.5
    xwd -root -silent | xwdtopnm 2>/dev/null | pnmcut -left "$x0" -top "$y0" -width 498 \
        -height 373 | pnmtopng >"$DEMO/$1.png"
    echo "     picture $DEMO/$1.png"
}

mkdir "$work/plans" "$work/results"
printf 'name = Ventil-A\r\nversion = 3\r\nminwert = 120,5\r\nmaxwert = 650\r\nmode = -1\r\n' \
    >"$work/plans/Ventil-A.plan"
printf 'plans = %s\r\nresults = %s\r\n' "$(winepath -w "$work/plans" 2>/dev/null)" \
    "$(winepath -w "$work/results" 2>/dev/null)" >"$work/ovik3.conf"
OVIK3_SYSTEM_CONF=$(winepath -w "$work/ovik3.conf" 2>/dev/null) wine "$PROGRAM" </dev/null \
    >"$work/program.log" 2>&1 &
program=$!
window=$(timeout 60 xdotool search --sync --name "^OVIK3-Steuerung" | head -n 1) ||
    { fail "no panel appeared"; cat "$work/program.log" >&2; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$window")"
x0=$X y0=$Y

click_on ADRESSE text
xdotool key 5 Return
click_on VERBINDEN
received "#5M1R<CR>" && received "#5S1R<CR>" && echo "ok   connected"
reads=$(count "#5H1R")
click_on PRUEFPLAN text
xdotool key V Return # Ventil-A
received "#5L1W120.5<CR>" && received "#5H1W650.0<CR>" && received "#5M1W-1<CR>" &&
    received "#5H1R<CR>" $((reads + 1)) && echo "ok   the plan picked is written and read back"
picture plans-1-picked
click_on START
received "#5DF1<CR>" && echo "ok   START with the plan standing starts" && sleep 2.5

ovik3_sim_command "remove 5" >/dev/null
ovik3_sim_command "add 5 ZEB-OVIK3-0005" >/dev/null
reads=$(count "#5H1R")
click_on START
received "#5H1R<CR>" $((reads + 1)) && sleep 1
[ "$(count "#5DF1")" -eq 1 ] && echo "ok   after a reset of the device START sends nothing" ||
    fail "a start went out to a device that does not hold the plan"
picture plans-2-refused

xdotool key --window "$window" alt+F4 2>/dev/null || true
status=0
timeout 20 tail --pid="$program" -f /dev/null || fail "the program did not end after close"
wait "$program" || status=$?
[ "$status" -eq 0 ] && echo "ok   closed with exit 0" || fail "closed with exit $status"

python3 - "$work/results" <<'PY' && echo "ok   the start's record names the plan" ||
import glob, json, sys
starts = [r for f in glob.glob(sys.argv[1] + "/ovik3-*.jsonl") for r in map(json.loads, open(f))
          if r["event"] == "start"]
assert len(starts) == 1 and starts[0]["plan"] == "Ventil-A" and starts[0]["plan_version"] == "3", starts
assert len(starts[0]["plan_sha256"]) == 64, starts
PY
    fail "the journal: $(cat "$work"/results/* 2>&1 | head -c 2000)"

rm -rf "$work"
ovik3_stop_sim
ovik3_wine_unlink_ports
wineserver -k 2>/dev/null || true
[ "$failures" -eq 0 ] || { echo "$failures failed" >&2; exit 1; }
echo "ovik3Steuerung.exe with test plans under Wine: all passed"
