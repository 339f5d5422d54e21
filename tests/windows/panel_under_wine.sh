#!/usr/bin/env bash
# ovik3Steuerung.exe under Wine and Xvfb, worked by an operator with mouse and
# keys against the simulator: scan, a silent address, connect, a limit
# written (with a comma), what is done while the line waits, a test started,
# disconnect and close. Pictures go to build-win/demo/.
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib/common.sh"
ovik3_own_display 640x480x24 "$0" "$@"
. "$OVIK3_ROOT/scripts/lib/sim.sh"
. "$OVIK3_ROOT/scripts/lib/wine.sh"

# The program as packed, unless a run names another.
PROGRAM=${OVIK3_WIN_PROGRAMS:-$OVIK3_WIN_BUILD}/ovik3Steuerung.exe
DEMO=$OVIK3_WIN_BUILD/demo
work=$(mktemp -d)
mkdir -p "$DEMO"
failures=0

# A Wine server of this display's own.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
ovik3_wine_prefix
ovik3_wine_unlink_ports
ovik3_start_sim --device 5:ZEB-OVIK3-0005 --device 2 --link "$OVIK3_WINE_PORTS/com1" \
    --trace "$work/sim.log"

fail() {
    echo "FAIL $*" >&2
    failures=$((failures + 1))
}

# Waits up to 15 s for the simulator to have received a frame (a count of
# them, if given).
received() {
    local frame=$1 count=${2:-1}
    for _ in $(seq 150); do
        [ "$(grep -cF -- "rx $frame" "$work/sim.log")" -ge "$count" ] && return 0
        sleep 0.1
    done
    fail "the simulator never received $frame ($count)"
    return 1
}

picture() {
    sleep 0.5 # the last change painted
    xwd -root -silent | xwdtopnm 2>/dev/null | pnmcut -left "$x0" -top "$y0" -width 498 \
        -height "${height:-373}" | pnmtopng >"$DEMO/$1.png"
    echo "     picture $DEMO/$1.png"
}

click() { # x y on the panel
    xdotool mousemove --window "$window" "$1" "$2" click 1
}

# Where each control stands, from the panel definition itself (NAME LEFT TOP
# WIDTH HEIGHT at 96 DPI, the panel's own pixels here), so that a control
# moved in the definition moves the clicks with it.
boxes=$("$OVIK3_ROOT/build/tools/panel-boxes")
[ -n "$boxes" ] || { fail "no panel definition from build/tools/panel-boxes"; exit 1; }
# A point of a control: its middle; the text of a ring or numeric field (left
# of its arrows); a numeric field's up arrow; a slide's top stop.
at() {
    local left top width height
    read -r left top width height < <(awk -v name="$1" '$1 == name { print $2, $3, $4, $5 }' \
        <<<"$boxes")
    case ${2:-middle} in
    middle) echo $((left + width / 2)) $((top + height / 2)) ;;
    text) echo $((left + (width - 16) / 2)) $((top + height / 2)) ;;
    up) echo $((left + width - 7)) $((top + 7)) ;;
    top-stop) echo $((left + 12)) $((top + 8)) ;;
    esac
}
# shellcheck disable=SC2046 # the point is two words
click_on() { click $(at "$@"); }

# The whole session is recorded in a results journal on a drive.
mkdir "$work/results"
OVIK3_RESULTS=$(winepath -w "$work/results" 2>/dev/null) wine "$PROGRAM" </dev/null \
    >"$work/program.log" 2>&1 &
program=$!

window=$(timeout 60 xdotool search --sync --name "^OVIK3-Steuerung" | head -n 1) ||
    { fail "no panel appeared"; cat "$work/program.log" >&2; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$window")"
x0=$X y0=$Y
[ "$WIDTH" = 498 ] && [ "$HEIGHT" = 373 ] && echo "ok   a 498 x 373 panel" ||
    fail "the panel is $WIDTH x $HEIGHT"
title=$(xdotool getwindowname "$window")
[ "$title" = "OVIK3-Steuerung V 1.1" ] && echo "ok   titled $title" || fail "title $title"
picture 01-start

click_on SCANN
received "#8IDR<CR>" && sleep 1.5 && echo "ok   scan asked addresses 1 to 8"
picture 02-scan

click_on ADRESSE text # 7, where nothing answers
xdotool key 7 Return
click_on VERBINDEN
received "#7L1R<CR>" && sleep 1.5
picture 03-silent-address
grep -qF "rx #7S1R" "$work/sim.log" && fail "polled a device that never answered" ||
    echo "ok   no connection to a silent address"

click_on ADRESSE text # 5
xdotool key 5 Return
click_on VERBINDEN
received "#5M1R<CR>" && received "#5S1R<CR>" && echo "ok   connected; the status is polled"

# Types into a numeric field and presses Enter.
type_into() {
    click_on "$1" text
    xdotool key End BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace
    xdotool type "$2"
    xdotool key Return
}
count() { grep -cF -- "$1" "$work/sim.log" || true; }

type_into MINWERT "12,5" # Minwert, with a German decimal comma
received "#5L1W12.5<CR>" && echo "ok   a limit written, typed with a comma"
type_into MINWERT "12.5"
received "#5L1W12.5<CR>" 2 && echo "ok   and with a point"
writes=$(count "L1W")
type_into MINWERT "12,5,0"
type_into MINWERT "abc"
sleep 1.5
[ "$(count "L1W")" -eq "$writes" ] && echo "ok   what is no number sends nothing" ||
    fail "text that is no number was sent"
click_on MINWERT up # one step
received "#5L1W13.5<CR>" && echo "ok   the arrow steps the limit"
click_on MAXWERT text # beyond its range
xdotool key End BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace
xdotool type "5000"
writes=$(count "H1W")
xdotool key Return
sleep 1.5
[ "$(count "H1W")" -eq "$writes" ] && echo "ok   a value beyond the range is refused, not sent changed" ||
    fail "a value beyond the range was sent"
# The refusal stays in sight until the field's next commit, however the
# entry ended: "Nichts gesendet" in red under the field's label. The click
# that ends such an entry does nothing else (START runs no test with the
# limit the device still holds); the next one does.
red_now() { # whether red words stand between a field and the control below it
    local left top width height
    read -r left top width height < <(awk -v name="$1" '$1 == name { print $2, $3, $4, $5 }' \
        <<<"$boxes")
    xwd -root -silent | xwdtopnm 2>/dev/null | pnmcut -left "$x0" -top "$y0" -width 498 \
        -height 373 >"$work/panel.ppm"
    # xwdtopnm gives 16 bits a channel here: 8 for the count.
    pnmcut -left $((left - 10)) -top $((top + height)) -width $((width + 20)) -height 38 \
        "$work/panel.ppm" | pnmdepth 255 | python3 -c '
import sys
data = sys.stdin.buffer.read()
fields, at = [], 0
while len(fields) < 4:  # P6, width, height, maximum
    while data[at:at + 1].isspace():
        at += 1
    start = at
    while not data[at:at + 1].isspace():
        at += 1
    fields.append(data[start:at])
pixels = data[at + 1:]
red = sum(1 for i in range(0, len(pixels) - 2, 3)
          if pixels[i] >= 150 and pixels[i + 1] <= 80 and pixels[i + 2] <= 80)
sys.exit(0 if red >= 10 else 1)'
}
red_under() { # the same, once the balloon tip over it has gone (up to 12 s)
    for _ in $(seq 24); do
        red_now "$1" && return 0
        sleep 0.5
    done
    return 1
}
retype() { # the field's text replaced, not committed
    click_on "$1" text
    xdotool key End BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace
    xdotool type "$2"
}
red_under MAXWERT && echo "ok   the refusal on Enter is marked under the field" ||
    fail "no mark under Maxwert after a refusal on Enter"
type_into MAXWERT "455"
received "#5H1W455.0<CR>" && sleep 0.5
red_now MAXWERT && fail "the mark stayed after the field's next commit" ||
    echo "ok   the field's next commit ends the mark"
writes=$(count "H1W")
retype MAXWERT "5000"
xdotool key Tab
sleep 1.5
[ "$(count "H1W")" -eq "$writes" ] && red_under MAXWERT &&
    echo "ok   a value beyond the range left with Tab: nothing sent, marked" ||
    fail "Tab after 5000: $(($(count "H1W") - writes)) writes, mark $(red_now MAXWERT && echo shown || echo missing)"
type_into MAXWERT "455"
received "#5H1W455.0<CR>" 2
starts=$(count "#5DF1")
retype MAXWERT "5000"
click_on START
sleep 1.5
[ "$(count "#5DF1")" -eq "$starts" ] && [ "$(count "H1W")" -eq $((writes + 1)) ] &&
    red_under MAXWERT && echo "ok   a click on START after 5000: no start, nothing sent, marked" ||
    fail "START after 5000: $(($(count "#5DF1") - starts)) starts, mark $(red_now MAXWERT && echo shown || echo missing)"
picture 04a-refused
click_on START
received "#5DF1<CR>" $((starts + 1)) && echo "ok   the next click on START starts" && sleep 2.5
click_on POLARITAET top-stop # the handle, let go where it stands: the mode again
received "#5M1W1<CR>"
xdotool key Down # a stop down at a time
received "#5M1W0<CR>" && xdotool key Down && received "#5M1W-1<CR>" &&
    echo "ok   the slide sets the mode: bip, then neg"
[ "$(grep -cF "rx #5M1W1<CR>" "$work/sim.log")" -eq 1 ] && echo "ok   one release, one commit" ||
    fail "a release of the slide committed more than once"
picture 04-connected

# Only a commit reaches the device. The wheel over Maxwert, which has no focus
# (the slide has it): nothing. Then 450 typed, the Up arrow, Enter: the step
# goes from what the field shows, 451.0, and Enter commits that again (the
# two become one write when the second comes before the first went out).
writes=$(count "H1W")
xdotool mousemove --window "$window" $(at MAXWERT text) click 4 click 4
sleep 1.5
[ "$(count "H1W")" -eq "$writes" ] && echo "ok   the wheel over a field without the focus sends nothing" ||
    fail "the wheel over Maxwert without the focus wrote a limit"
click_on MAXWERT text
xdotool key End BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace
xdotool type "450"
xdotool key Up Return
received "#5H1W451.0<CR>" && sleep 1
sent451=$(count "#5H1W451.0")
[ "$(count "H1W")" -eq $((writes + sent451)) ] &&
    echo "ok   the arrow steps from the typed value, and Enter sends no other" ||
    fail "Up and Enter after typing wrote $(grep -F "rx #5H1W" "$work/sim.log" | tail -n 3)"
# A value the device refuses: the field shows the device's value again.
ovik3_sim_command "fault 5 nak H1W"
type_into MAXWERT "470"
received "#5H1W470.0<CR>" && sleep 1
ovik3_sim_command "fault 5 none"
xdotool key Return # Enter on what the field shows now: the device's value
received "#5H1W451.0<CR>" $((sent451 + 1)) &&
    echo "ok   a refused limit leaves the field showing the device's value"
# Half a limit typed, then another program's window takes the focus: nothing
# is sent. Back on the panel, Escape puts back the device's value, and Enter
# sends that value, not the typed one.
wine notepad </dev/null >/dev/null 2>&1 &
notepad=$(timeout 30 xdotool search --sync --name "Notepad" | head -n 1) || notepad=
if [ -n "$notepad" ]; then
    # Beside the panel, not over it: the clicks below are meant for the panel.
    xdotool windowmove --sync "$notepad" 510 0
    click_on MAXWERT text
    xdotool key End BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace
    xdotool type "45"
    xdotool windowfocus --sync "$notepad"
    sleep 1.5
    [ "$(count "H1W45.0")" -eq 0 ] && echo "ok   another window's focus commits nothing" ||
        fail "leaving the window sent the typed limit"
    xdotool windowraise "$window"
    xdotool windowfocus --sync "$window"
    click_on MAXWERT text
    xdotool key Escape Return
    received "#5H1W451.0<CR>" $((sent451 + 2)) && [ "$(count "H1W45.0")" -eq 0 ] &&
        echo "ok   Escape puts back the device's value" || fail "Escape did not undo the typing"
    # Notepad ends with the Wine server at the end.
else
    fail "no Notepad window to switch to"
fi

# During a scan (six silent addresses): a step of Minwert and START, then
# address 2 picked. Both go to 5, the address shown when they were made.
scans=$(count "rx #8IDR")
click_on SCANN
received "#1IDR<CR>" $((scans + 1))
click_on MINWERT up # 13.5 to 14.5
click_on START
click_on ADRESSE text # 2
xdotool key 2 Return
received "#8IDR<CR>" $((scans + 1)) && received "#5L1W14.5<CR>" && received "#5DF1<CR>" &&
    echo "ok   a step and a start made during a scan go to the device shown then"
sleep 1
[ "$(count "#2L1W")$(count "#2DF1")" = 00 ] || fail "device 2 got what was meant for 5"
click_on ADRESSE text # 5 again
xdotool key 5 Return

# The up arrow held through a scan: one write, where the field ends.
writes=$(count "L1W")
click_on SCANN
received "#1IDR<CR>" $((scans + 2))
xdotool mousemove --window "$window" $(at MINWERT up) mousedown 1
sleep 2.5
xdotool mouseup 1
# The write waits a second after the scan's last time-out (a late answer
# could still come), then goes out; a second more shows no other follows.
received "#8IDR<CR>" $((scans + 2)) && received "#5L1W" $((writes + 1)) && sleep 1
[ "$(count "L1W")" -eq $((writes + 1)) ] && echo "ok   an arrow held through a scan writes once" ||
    fail "an arrow held through a scan wrote $(($(count "L1W") - writes)) times"
picture 05-after-queued-input

starts=$(count "#5DF1")
click_on START
received "#5DF1<CR>" $((starts + 1)) && echo "ok   a test started"
polls=$(grep -cF "rx #5S1R" "$work/sim.log")
received "#5S1R<CR>" $((polls + 3)) && echo "ok   the status follows the test"
picture 06-test-result

# A slow status read: trennen, then START and a limit meanwhile. The controls
# are dimmed by the time their turn comes: nothing goes out.
ovik3_sim_command "fault 5 slow S1R"
starts=$(count "#5DF1")
received "#5S1R<CR>" $(($(count "rx #5S1R") + 1))
click_on VERBINDEN # trennen
click_on START
type_into MINWERT "321"
sleep 3
ovik3_sim_command "fault 5 none"
[ "$(count "#5DF1")" -eq "$starts" ] && [ "$(count "L1W321")" -eq 0 ] &&
    echo "ok   after trennen, START and a limit made during a slow read do nothing" ||
    fail "a dimmed control acted after trennen"
polls=$(grep -cF "rx #5S1R" "$work/sim.log")
sleep 2.5
[ "$(grep -cF "rx #5S1R" "$work/sim.log")" -eq "$polls" ] && echo "ok   no polling once disconnected" ||
    fail "still polling after disconnecting"
picture 07-disconnected

scans=$(grep -cF "rx #1IDR" "$work/sim.log")
xdotool key alt+s # the Scann button's letter
received "#1IDR<CR>" $((scans + 1)) && echo "ok   Alt+S scans"
received "#8IDR<CR>" $((scans + 1))

# The key-up may find the window gone already.
xdotool key --window "$window" alt+F4 2>/dev/null || true
status=0
timeout 20 tail --pid="$program" -f /dev/null || fail "the program did not end after close"
wait "$program" || status=$?
[ "$status" -eq 0 ] && echo "ok   closed with exit 0" || fail "closed with exit $status"

# Every record whole; a record for every start that went out, the connection's
# two ends, and the limits written as the device took them.
python3 - "$work/results" "$(count "#5DF1")" <<'PY' && echo "ok   the journal holds the session" ||
import glob, json, sys
events = [json.loads(line)["event"] for f in glob.glob(sys.argv[1] + "/ovik3-*.jsonl") for line in open(f)]
assert events.count("start") == int(sys.argv[2]) > 0, events
assert events.count("connect") >= 1 and events.count("disconnect") == events.count("connect"), events
assert events.count("set") >= 5, events
PY
    fail "the journal: $(cat "$work"/results/* 2>&1 | head -c 2000)"

# dut = required: the panel with the unit's field. START without a unit sends
# nothing; a serial typed as a scanner types it (and Enter) goes into the
# start's record; one of 65 characters is refused.
printf 'dut = required\r\n' >"$work/ovik3.conf"
boxes=$("$OVIK3_ROOT/build/tools/panel-boxes" 2)
OVIK3_SYSTEM_CONF=$(winepath -w "$work/ovik3.conf" 2>/dev/null) \
    OVIK3_RESULTS=$(winepath -w "$work/results" 2>/dev/null) wine "$PROGRAM" </dev/null \
    >"$work/program.log" 2>&1 &
program=$!
window=$(timeout 60 xdotool search --sync --name "^OVIK3-Steuerung" | head -n 1) ||
    { fail "no panel with the unit's field appeared"; cat "$work/program.log" >&2; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$window")"
x0=$X y0=$Y height=$HEIGHT
[ "$HEIGHT" = 405 ] && echo "ok   dut = required: a 498 x 405 panel" || fail "the panel is $WIDTH x $HEIGHT"
sleep 1 # shown and in front
click_on ADRESSE text
xdotool key 5 Return
polls=$(count "rx #5S1R")
click_on VERBINDEN
received "#5S1R<CR>" $((polls + 1)) || cat "$work/program.log" >&2
starts=$(count "#5DF1")
click_on START
sleep 1.5
[ "$(count "#5DF1")" -eq "$starts" ] && echo "ok   START without a unit sends nothing" ||
    fail "START without a unit started a test"
click_on PRUEFLING
xdotool type "$(printf 'A%.0s' $(seq 65))"
xdotool key Return
click_on START
sleep 1.5
[ "$(count "#5DF1")" -eq "$starts" ] && echo "ok   a serial of 65 characters starts nothing" ||
    fail "a serial of 65 characters started a test"
click_on PRUEFLING
xdotool key ctrl+a BackSpace
xdotool type "SN-W-0815"
xdotool key Return
click_on START
received "#5DF1<CR>" $((starts + 1)) && echo "ok   a scanned serial starts the test"
received "#5S1R<CR>" $(($(count "rx #5S1R") + 2))
picture 08-pruefling
xdotool key --window "$window" alt+F4 2>/dev/null || true
timeout 20 tail --pid="$program" -f /dev/null || fail "the program did not end after close"
python3 - "$work/results" <<'PY' && echo "ok   the start's record names the unit" ||
import glob, json, sys
starts = [r for f in sorted(glob.glob(sys.argv[1] + "/ovik3-*.jsonl"))
          for r in map(json.loads, open(f)) if r["event"] == "start"]
assert starts[-1].get("dut") == "SN-W-0815", starts[-1]
assert sum(1 for r in starts if "dut" in r) == 1, starts
PY
    fail "the unit's record: $(tail -c 2000 "$work"/results/*)"

cp "$work/sim.log" "$DEMO/simulator-trace.log"
rm -rf "$work"
ovik3_stop_sim
ovik3_wine_unlink_ports
wineserver -k 2>/dev/null || true
[ "$failures" -eq 0 ] || { echo "$failures failed" >&2; exit 1; }
echo "ovik3Steuerung.exe under Wine: all passed"
