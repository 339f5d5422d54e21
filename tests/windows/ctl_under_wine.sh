#!/usr/bin/env bash
# ovik3ctl.exe under Wine against the simulator: the Windows serial backend
# end to end, through the prefix's COM ports.
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib/common.sh"
. "$OVIK3_ROOT/scripts/lib/sim.sh"
. "$OVIK3_ROOT/scripts/lib/wine.sh"

# The programs as packed, unless a run names others.
CTL=${OVIK3_WIN_PROGRAMS:-$OVIK3_WIN_BUILD/ctl}/ovik3ctl.exe
work=$(mktemp -d)
failures=0

ovik3_wine_prefix
ovik3_wine_unlink_ports
ovik3_start_sim --device 5:ZEB-OVIK3-0005 --device 2 --link "$OVIK3_WINE_PORTS/com3" \
    --trace "$work/sim.log"

# Runs ovik3ctl.exe; its output in $out, its status in $status.
ctl() {
    set +e
    out=$(wine "$CTL" "$@" </dev/null 2>&1 | tr -d '\r')
    status=${PIPESTATUS[0]}
    set -e
}

expect() { # what, expected status, text the output must hold
    if [ "$status" -ne "$2" ] || ! grep -qF -- "$3" <<<"$out"; then
        echo "FAIL $1: status $status, output:" >&2
        echo "$out" >&2
        failures=$((failures + 1))
    else
        echo "ok   $1"
    fi
}

sent() { # what, a frame the simulator must have received
    if grep -qF -- "rx $2" "$work/sim.log"; then
        echo "ok   $1"
    else
        echo "FAIL $1: the simulator never received $2" >&2
        failures=$((failures + 1))
    fi
}

# A run in the background whose log must show a pattern soon enough.
soon() { # what, the pattern, the log, ms taken, ms allowed
    if grep -q -- "$2" "$3" && [ "$4" -lt "$5" ]; then
        echo "ok   $1, after $4 ms"
    else
        echo "FAIL $1: after $4 ms:" >&2
        cat "$3" >&2
        failures=$((failures + 1))
    fi
}

ctl --port 3 id 5
expect "identification" 0 "ZEB-OVIK3-0005"
ctl --port 3 scan
expect "scan finds address 2" 0 "2 ZEB-OVIK3-SIM-2"
expect "scan finds address 5" 0 "5 ZEB-OVIK3-0005"
ctl --port 3 --trace - set 5 minwert 12.5
expect "a limit written, the line logged" 0 "tx #5L1W12.5<CR>"
sent "the limit frame on the line" "#5L1W12.5<CR>"
ctl --port 3 get 5 minwert
expect "the limit read back" 0 "12.5"
ctl --port 3 start 5
expect "a test started" 0 ""
sent "the start frame on the line" "#5DF1<CR>"
ctl --port 3 --json status 5
expect "status as JSON" 0 '"address": 5'
ctl --port 3 id 7
expect "a silent address" 1 "-403011: Keine Antwort vom Gerät"
ctl --port 3 --lang en id 7
expect "the message in English" 1 "-403011"
ctl --port 4 id 5
expect "a port that leads nowhere" 1 "-100002"
ctl --port 3 set 5 minwert 12,5,0
expect "a bad value sends nothing" 2 "not a number"
OVIK3_COM6='\\.\COM3' ctl --port 6 id 5
expect "OVIK3_COM6 names another port" 0 "ZEB-OVIK3-0005"

# The settings file as LIESMICH.txt shows it, written as Notepad and
# PowerShell 5 write it, and as the README's short form: an adapter above
# COM8 (COM12, here the simulator) reached as COM1.
appdata=$(winepath -u "$(wine cmd /c 'echo %APPDATA%' </dev/null 2>/dev/null | tr -d '\r')")
conf=$appdata/ovik3/ovik3.conf
mkdir -p "$appdata/ovik3"
ln -sfn "$OVIK3_SIM_PATH" "$OVIK3_WINE_PORTS/com12"
liesmich=$(grep -B1 -E '^    trace = ' "$OVIK3_ROOT/packaging/windows/LIESMICH.txt" |
    sed 's/^    //')
[ "$(wc -l <<<"$liesmich")" -eq 2 ] || { echo "FAIL LIESMICH.txt's lines not found" >&2; exit 1; }
crlf=$(sed 's/$/\r/' <<<"$liesmich")
for form in notepad powershell short; do
    case $form in
    notepad) printf '\xEF\xBB\xBF%s\n' "$crlf" >"$conf" ;;
    powershell) { printf '\xFF\xFE'; printf '%s\n' "$crlf" | iconv -f UTF-8 -t UTF-16LE; } >"$conf" ;;
    short) printf 'COM1 = COM12\r\n' >"$conf" ;;
    esac
    ctl ports
    expect "settings file ($form): COM1 is COM12" 0 'COM1  \\.\COM12'
    ctl --port 1 id 5
    expect "settings file ($form): COM1 reaches the adapter" 0 "ZEB-OVIK3-0005"
done
rm -f "$conf"
ctl ports set 2 'COM12'
expect "ports set takes COM12" 0 "COM2 = COM12"
[ "$(od -An -c "$conf" | tr -d ' \n')" = 'COM2=COM12\r\n' ] &&
    echo "ok   a new settings file gets Windows line ends" ||
    { echo "FAIL the new settings file holds: $(od -An -c "$conf")" >&2; failures=$((failures + 1)); }
# A lock file left by a ports set killed in the middle (as older ones left
# it) stops nobody, and none is left now.
touch "$conf.lock"
ctl ports set 6 'COM6'
expect "a lock file left behind stops nothing" 0 "COM6 = COM6"
[ ! -e "$conf.lock" ] && echo "ok   no lock file is left" ||
    { echo "FAIL a lock file is left" >&2; failures=$((failures + 1)); }
ctl ports set 3 '\\.\COM12'
expect 'ports set takes \\.\COM12' 0 'COM3 = \\.\COM12'
ctl ports set 4 'C:\ovik3\line.log'
expect "ports set refuses a file for a port" 2 "COM4 braucht einen Port (COM12 oder"
ctl ports set 5 'ttyUSB0'
expect "ports set refuses what Windows cannot open" 2 "COM5 braucht einen Port (COM12"
ctl --port 2 id 5
expect "COM2 = COM12 in the file reaches the adapter" 0 "ZEB-OVIK3-0005"
rm -f "$conf" "$OVIK3_WINE_PORTS/com12"

ctl ports
expect "ports lists every COM port Windows has, above COM32 too" 0 '\\.\COM33'

# Test plans in a folder on a drive: listed, and a start with one written and
# read back first; one the device does not take starts nothing.
mkdir -p "$work/plans"
printf 'name = Ventil-A\r\nversion = 3\r\nminwert = 120,5\r\nmaxwert = 650\r\nmode = -1\r\n' \
    >"$work/plans/Ventil-A.plan"
printf 'plans = %s\r\n' "$(winepath -w "$work/plans" 2>/dev/null)" >"$conf"
ctl plans
expect "plans lists the plan with its version" 0 "Ventil-A 3"
ctl --port 3 start 5 --plan Ventil-A
expect "a start with a plan" 0 ""
sent "the plan's limit written first" "#5L1W120.5<CR>"
sleep 2.5 # the test ends
ctl --port 3 get 5 maxwert
expect "the device holds the plan's values" 0 "650.0"
ovik3_sim_command "fault 5 nak M1W" >/dev/null
starts=$(grep -cF "rx #5DF1" "$work/sim.log")
ctl --port 3 start 5 --plan Ventil-A
expect "a plan the device does not take starts nothing" 1 "-402"
ovik3_sim_command "fault 5 none" >/dev/null
[ "$(grep -cF "rx #5DF1" "$work/sim.log")" -eq "$starts" ] && echo "ok   no start frame" ||
    { echo "FAIL a start went out with a plan not taken" >&2; failures=$((failures + 1)); }
rm -f "$conf"

# German texts in a console: written to it as UTF-16, not as UTF-8 bytes in
# the console's code page.
out=$(script -qec "wine '$CTL' --port 4 id 5" /dev/null </dev/null | tr -d '\r' || true)
grep -qF "Fehler beim öffnen" <<<"$out" && echo "ok   German text in a console" ||
    { echo "FAIL German text in a console: $out" >&2; failures=$((failures + 1)); }

# Why a port did not open, in German as the panel's second line says it (in
# English when asked): a fault in the settings file, a device that is not
# there, a device server that refuses.
mkdir -p "$(dirname "$conf")"
printf 'result = C:\\x\r\n' >"$conf"
ctl --port 3 id 5
expect "a settings fault in German" 1 "unbekannter Schlüssel »result« (COM1 bis COM8, trace, results, station, broker, broker_user, broker_password_file, broker_cafile, witness_key, dut, plans oder plan_edit)"
ctl --lang en --port 3 id 5
expect "  in English when asked" 1 "unknown key 'result' (COM1 to COM8, trace, results, station, broker, broker_user, broker_password_file, broker_cafile, witness_key, dut, plans or plan_edit)"
rm -f "$conf"
export OVIK3_COM7='\\.\COM300' # no such port in the prefix (Wine has COM1 to COM256)
ctl --port 7 id 5
expect "a device that is not there, in German" 1 "COM300: Gerät nicht vorhanden (Adapter eingesteckt?)"
unset OVIK3_COM7
refusing=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export OVIK3_COM6=rfc2217://127.0.0.1:$refusing
ctl --port 6 id 5
expect "a device server that refuses, in German" 1 "Geräteserver nicht erreichbar (Verbindung abgelehnt)"
export OVIK3_COM6="rfc2217://127.0.0.1: $refusing"
ctl --port 6 id 5
expect "a URL with a blank" 1 "ist nicht rfc2217://RECHNER:PORT"
unset OVIK3_COM6

# The results journal in a folder on a drive and on a network share (UNC):
# the test's record, its status, the table read back; where the folder is
# not there, no start goes out.
mkdir -p "$work/results" "$work/share/ovik3" "$WINEPREFIX/dosdevices/unc/stand7"
ln -sfn "$work/share" "$WINEPREFIX/dosdevices/unc/stand7/qs"
for dir in "$(winepath -w "$work/results" 2>/dev/null)" '\\stand7\qs\ovik3'; do
    case $dir in
    \\\\*) unix=$work/share/ovik3 ;;
    *) unix=$work/results ;;
    esac
    export OVIK3_RESULTS=$dir
    ctl --port 3 start 5
    expect "a test recorded in $dir" 0 ""
    sleep 2.2 # the simulator's test
    ctl --port 3 status 5
    expect "its status recorded in $dir" 0 "status1"
    ctl results --csv
    expect "the test listed from $dir" 0 ";COM3;"
    ctl results --verify
    expect "its records chained (CNG's SHA-256) in $dir" 0 "whole, 3 record(s)"
    wine "$CTL" results --csv </dev/null >"$work/results.csv" 2>/dev/null
    [ "$(head -c3 "$work/results.csv" | od -An -tx1 | tr -d ' ')" = efbbbf ] &&
        ! grep -q $'\r\r' "$work/results.csv" && [ "$(grep -c $'\r$' "$work/results.csv")" = 2 ] &&
        echo "ok   the CSV redirected to a file: its mark, CR LF once" ||
        { echo "FAIL the CSV file: $(od -c "$work/results.csv" | head)" >&2; failures=$((failures + 1)); }
    [ "$(grep -c '"event": "start"' "$unix"/ovik3-*.jsonl)" = 1 ] &&
        echo "ok   the record is in $unix" ||
        { echo "FAIL no record in $unix: $(ls -l "$unix")" >&2; failures=$((failures + 1)); }
done
starts=$(grep -c 'rx #5DF1' "$work/sim.log")
OVIK3_RESULTS='Z:\nonexistent\ovik3' ctl --port 3 start 5
expect "a journal that cannot be written" 1 "die Prüfung wurde nicht gestartet"
[ "$(grep -c 'rx #5DF1' "$work/sim.log")" = "$starts" ] && echo "ok   ... and no start went out" ||
    { echo "FAIL a start went out without its record" >&2; failures=$((failures + 1)); }
unset OVIK3_RESULTS
rm -rf "$WINEPREFIX/dosdevices/unc/stand7"

# The device goes away while the tool waits on it: the read ends with an
# error at once instead of waiting out the port's time-out each time.
timeout 60 wine "$CTL" --port 3 watch 5 </dev/null >"$work/watch.log" 2>&1 &
watcher=$!
for _ in $(seq 200); do grep -q "status1" "$work/watch.log" 2>/dev/null && break; sleep 0.1; done
ovik3_stop_sim
gone=$(date +%s%N)
for _ in $(seq 100); do
    grep -q "error -10" "$work/watch.log" && break
    sleep 0.05
done
took=$((($(date +%s%N) - gone) / 1000000))
kill "$watcher" 2>/dev/null || true
wait "$watcher" 2>/dev/null || true
# Between two readings the tool rests a second; the port's time-out is longer.
soon "a device gone is reported" "error -10" "$work/watch.log" "$took" 2500

# A device gone while a read waits (an adapter pulled out): the read ends at
# once with the hang-up, not at the port's time-out of 1 s.
ovik3_start_sim --device 5 --fault 5:silent --link "$OVIK3_WINE_PORTS/com3"
wine "$CTL" --port 3 --trace - id 5 </dev/null >"$work/pulled.log" 2>&1 &
reader=$!
for _ in $(seq 400); do grep -q "tx #5IDR" "$work/pulled.log" 2>/dev/null && break; sleep 0.05; done
sleep 0.2
ovik3_stop_sim
gone=$(date +%s%N)
wait "$reader" || true
took=$((($(date +%s%N) - gone) / 1000000))
soon "a read ends once its device went" "read failed: hang-up (-9)" "$work/pulled.log" "$took" 600

# Over the network, through a real ser2net on 127.0.0.1 with a configuration
# of this script's own (never its stock one), both kinds of line.
# ser2net with one accepter of the kind on a free port of the loopback, in
# front of the device; sets port and server.
serve() { # kind (rfc2217 or socket), device
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    local accepter="tcp,127.0.0.1,$port"
    [ "$1" = rfc2217 ] && accepter="telnet(rfc2217),$accepter"
    printf '%%YAML 1.1\n---\nconnection: &wine\n    accepter: %s\n    connector: serialdev,%s,9600o71,local\n' \
        "$accepter" "$2" >"$work/ser2net.yaml"
    ser2net -n -d -c "$work/ser2net.yaml" >"$work/ser2net.log" 2>&1 &
    server=$!
    for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done
}
if command -v ser2net >/dev/null; then
    ovik3_start_sim --device 5:ZEB-OVIK3-0005
    for kind in rfc2217 socket; do
        serve "$kind" "$OVIK3_SIM_PATH"
        OVIK3_COM1="$kind://127.0.0.1:$port" ctl --port 1 id 5
        expect "$kind:// through ser2net (Winsock)" 0 "ZEB-OVIK3-0005"
        kill "$server"
        wait "$server" 2>/dev/null || true
    done
    # A server whose adapter is not there says so, and the reason is its words.
    serve socket "$work/no-such-adapter"
    OVIK3_COM1="socket://127.0.0.1:$port" ctl --port 1 id 5
    expect "a device server without its adapter (Winsock)" 1 \
        "Geräteserver: Gerät nicht gefunden (Value or file not found)"
    kill "$server"
    wait "$server" 2>/dev/null || true
    ovik3_stop_sim
else
    echo "FAIL ser2net is not installed" >&2
    failures=$((failures + 1))
fi

rm -rf "$work"
ovik3_wine_unlink_ports
[ "$failures" -eq 0 ] || { echo "$failures failed" >&2; exit 1; }
echo "ovik3ctl.exe under Wine: all passed"
