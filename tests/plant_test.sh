#!/usr/bin/env bash
# The plant on one machine, end to end: the plant's mosquitto from the
# shipped examples (TLS from a CA of the test's own, ports and files of its
# own on 127.0.0.1), three stations each with its results folder, its
# simulator, ovik3ctl writing the journal and its own ovik3-forward as its
# broker user, ovik3-witness with a key of its own, and the board as that
# mosquitto serves it in headless Chromium (plant_test.js). Then the journals
# held against the witness: untouched, cut, rewritten, a forged checkpoint.
#   plant_test.sh PAGE_DIR EXAMPLES OVIK3-FORWARD OVIK3-WITNESS OVIK3CTL OVIK3-SIM
set -euo pipefail
page_dir=$1 examples=$2 forward=$3 witness=$4 ctl=$5 sim=$6
here=$(cd "$(dirname "$0")" && pwd)
for tool in mosquitto mosquitto_passwd mosquitto_sub mosquitto_pub node python3 ss openssl; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 77; }
done
[ -d "$here/../board/node_modules/playwright-core" ] ||
    { echo "board/node_modules is missing: npm ci in board/"; exit 77; }
[ -f "$page_dir/vendor/mqtt.min.js" ] || { echo "the board is not built"; exit 77; }
work=$(mktemp -d /tmp/ovik3-plant-XXXXXX)
. "$here/support/script_test.sh"
. "$here/support/plant_broker.sh"

# The broker with the shipped ACL's users: Pruefplatz 7's stand7 as shipped,
# 8 and 9 in its form; the readers' plant; the witness.
numbers='7 8 9'
USERS='plant reader
witness witness'
ACL_EXTRA=
for n in $numbers; do
    USERS+=$'\n'"stand$n stand$n"
    [ "$n" = 7 ] || ACL_EXTRA+=$'\n'"user stand$n"$'\n'"topic write ovik3/Pruefplatz $n/#"$'\n'
done
plant_broker "$work" "$page_dir" "$examples" tls
grep -q '^user stand7$' "$examples/mosquitto.acl" || fail "the shipped ACL has no user stand7"
for user in plant witness stand7 stand8 stand9; do
    case $user in plant) printf 'reader\n' ;; *) printf '%s\n' "$user" ;; esac >"$work/$user.password"
    chmod 600 "$work/$user.password"
done
url=mqtts://127.0.0.1:$port
tls=(-h 127.0.0.1 -p "$port" --cafile "$work/ca.pem" -V 5)
day=$(date +%F)

# Each station: its folder, its settings (ovik3ctl checks with the readers'
# user), its simulator with a control line for what the next test measures.
export XDG_CONFIG_HOME=$work/no-config
"$witness" --new-key "$work/witness.key" >/dev/null
for n in $numbers; do
    d=$work/s$n
    mkdir -p "$d/results"
    cat >"$d/ovik3.conf" <<CONF
results = $d/results
station = Pruefplatz $n
broker = $url
broker_user = plant
broker_password_file = $work/plant.password
broker_cafile = $work/ca.pem
witness_key = $work/witness.key.pub
CONF
    mkfifo "$d/sim-in"
    "$sim" --no-pacing --device 5 --test-seconds 0.05 --link "$d/line" <"$d/sim-in" >"$d/sim.out" 2>&1 &
    pids+=($!)
    exec {fd}>"$d/sim-in"
    eval "sim_in_$n=$fd"
done
as() { # as station N: ovik3ctl with its settings
    local n=$1
    shift
    OVIK3_SYSTEM_CONF=$work/s$n/ovik3.conf timeout -k 1 20 "$ctl" "$@"
}
# Tests at station N: DUT:MEASURED each (- for none); 500 lies within the
# limits (GUT), 900 above (SCHLECHT).
tests_at() {
    local n=$1 dut measured fd
    fd=sim_in_$n
    shift
    for _ in $(seq 100); do [ -s "$work/s$n/sim.out" ] && break; sleep 0.05; done
    for t in "$@"; do
        dut=${t%:*} measured=${t#*:}
        echo "measure 5 $measured" >&"${!fd}"
        as "$n" --device "$work/s$n/line" start 5 ${dut:+--dut "$dut"} >/dev/null
        sleep 0.1
        as "$n" --device "$work/s$n/line" status 5 >/dev/null
    done
}
# A unit tested twice, SCHLECHT then GUT; one tested twice GUT; units
# SCHLECHT twice; and a test of no unit.
stands=()
tests_at 7 SN-71:900 SN-71:500 SN-72:500 :500 &
stands+=($!)
tests_at 8 SN-81:500 SN-82:500 SN-83:900 &
stands+=($!)
tests_at 9 SN-91:500 SN-91:500 SN-92:900 SN-92:900 SN-93:500 &
stands+=($!)
for pid in "${stands[@]}"; do wait "$pid" || fail "a station's tests did not run"; done

# The witness, then each station's forwarder as its own user.
"$witness" --broker "$url" --cafile "$work/ca.pem" --user witness \
    --password-file "$work/witness.password" --key "$work/witness.key" >"$work/witness.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q "read back" "$work/witness.log" && break; sleep 0.05; done
grep -q "read back" "$work/witness.log" || fail "the witness did not start: $(cat "$work/witness.log")"
for n in $numbers; do
    OVIK3_SYSTEM_CONF=$work/s$n/ovik3.conf "$forward" --broker "$url" --cafile "$work/ca.pem" \
        --user "stand$n" --password-file "$work/stand$n.password" --state "$work/s$n/state" \
        >"$work/s$n/forward.log" 2>&1 &
    pids+=($!)
    eval "forwarder_$n=$!"
done

# What ovik3ctl gives of each folder, and the witness's checkpoint of each
# up to its last record.
source_of() { # the folder's source, as ovik3ctl derives it
    as "$1" results --verify --witness 2>&1 | sed -n 's/^.*witness: .* of source \([0-9a-f]*\) at .*/\1/p' |
        head -n 1
}
checkpoint() { # SOURCE: the checkpoint's JSON text, as the broker holds it
    timeout -k 1 5 mosquitto_sub "${tls[@]}" -u plant -P reader -t "ovik3/witness/$1/$day" -C 1 -W 2 \
        2>/dev/null || true
}
field() { # the checkpoint's field, as JSON
    python3 -c 'import json, sys
print(json.dumps(json.loads(json.loads(sys.stdin.read())["checkpoint"])[sys.argv[1]]))' "$1" 2>/dev/null ||
        true
}
expected=()
for n in $numbers; do
    src=$(source_of "$n")
    [ ${#src} = 16 ] || { fail "Pruefplatz $n: no source: $(as "$n" results --verify --witness 2>&1)"; continue; }
    eval "source_$n=$src"
    last=$(wc -l <"$work/s$n/results/ovik3-$day.jsonl")
    for _ in $(seq 100); do
        [ "$(checkpoint "$src" | field last_seq)" = "$last" ] && break
        sleep 0.1
    done
    [ "$(checkpoint "$src" | field last_seq)" = "$last" ] ||
        fail "Pruefplatz $n: no checkpoint up to seq $last: $(checkpoint "$src"); $(cat "$work/s$n/forward.log")"
    as "$n" results --summary --by station --json >"$work/s$n/summary.json"
    expected+=("$(python3 -c 'import json, sys
rows = json.load(open(sys.argv[1]))
assert len(rows) == 1, rows
r = rows[0]
print(json.dumps({k: r.get(k) for k in ("station", "tests", "gut", "schlecht", "units", "first_pass", "fpy")}))' \
        "$work/s$n/summary.json")") || fail "Pruefplatz $n: ovik3ctl results --summary: $(cat "$work/s$n/summary.json")"
done
echo "ovik3ctl results --summary: ${expected[*]}"

# The board: its rows as ovik3ctl counts, then a forwarder killed, then a
# record published that conflicts with one the witness saw.
conflict=$work/conflict.jsonl
python3 - "$work/s8/results/ovik3-$day.jsonl" "$conflict" <<'PY'
import hashlib, json, re, sys
lines = open(sys.argv[1]).read().splitlines()
before = json.loads(lines[-2])["hash"]
body = re.sub(r', "hash": "[0-9a-f]{64}"\}$', "}", lines[-1])
body = re.sub(r'"pid": [0-9]+', '"pid": 1', body, count=1)
assert body != re.sub(r', "hash": "[0-9a-f]{64}"\}$', "}", lines[-1])
digest = hashlib.sha256((before + "\n" + body).encode()).hexdigest()
open(sys.argv[2], "w").write(body[:-1] + ', "hash": "%s"}' % digest)
PY
conflict_seq=$(wc -l <"$work/s8/results/ovik3-$day.jsonl")
python3 - "$work/config.json" "${expected[@]}" <<PY
import json, sys
json.dump({"page": "http://127.0.0.1:$ws_port/?broker=wss://127.0.0.1:$wss_port/mqtt", "spki": "$spki",
           "reader": {"username": "plant", "password": "reader"},
           "expected": [json.loads(e) for e in sys.argv[2:]],
           "killed": {"station": "Pruefplatz 9", "pid": ${forwarder_9:-0}},
           "conflict": {"station": "Pruefplatz 8",
                        "publish": ["mosquitto_pub", "-h", "127.0.0.1", "-p", "$port", "--cafile", "$work/ca.pem",
                                    "-V", "5", "-u", "stand8", "-P", "stand8", "-q", "1",
                                    "-t", "ovik3/Pruefplatz 8/records",
                                    "-D", "publish", "user-property", "source", "${source_8:-}",
                                    "-D", "publish", "user-property", "file", "ovik3-$day.jsonl",
                                    "-f", "$conflict"]}}, open(sys.argv[1], "w"))
PY
# The browser keeps its files in the test's folder.
mkdir -p "$work/browser"
timeout -k 5 60 env XDG_CONFIG_HOME="$work/browser" XDG_CACHE_HOME="$work/browser" HOME="$work/browser" \
    node "$here/plant_test.js" "$work/config.json" || failures=$((failures + 1))
# The will the broker published for the killed forwarder: the status's
# shape, offline, with the folder's source, marked as the will.
will=$(timeout -k 1 5 mosquitto_sub "${tls[@]}" -u plant -P reader -t 'ovik3/Pruefplatz 9/forwarder' -C 1 \
    -W 2 2>/dev/null || true)
python3 -c 'import json, sys
w = json.loads(sys.argv[1])
assert w["state"] == "offline" and w["source"] == sys.argv[2] and w["will"] is True, w' \
    "$will" "${source_9:-}" 2>/dev/null || fail "the killed forwarder's will: $will"

# The journals against the witness. Pruefplatz 9's forwarder is gone, so
# that its folder may be cut and rewritten under no one's eyes.
verify() { # N: ovik3ctl results --verify --witness at station N; its status, its output in $work/out
    local status=0
    as "$1" results --verify --witness >"$work/out" 2>&1 || status=$?
    echo "$status"
}
expect() { # N STATUS TEXT WHAT
    local status
    status=$(verify "$1")
    [ "$status" = "$2" ] && grep -qF -- "$3" "$work/out" || fail "$4: exit $status, $(cat "$work/out")"
}
file9=$work/s9/results/ovik3-$day.jsonl
n9=$(wc -l <"$file9")
for n in 7 9; do
    expect "$n" 0 "witness: as witnessed, $(wc -l <"$work/s$n/results/ovik3-$day.jsonl") record(s)" \
        "Pruefplatz $n's journal untouched"
done
expect 8 1 "witness: the witness saw the chain break at seq $conflict_seq" \
    "Pruefplatz 8, whose record $conflict_seq another conflicts with"
cp "$file9" "$work/kept"
head -n $((n9 - 2)) "$work/kept" >"$file9"
expect 9 1 "the plant saw seq $n9, the file ends at $((n9 - 2))" "Pruefplatz 9's last records cut"
# The day written anew with a fresh chain, whole to --verify alone.
python3 "$here/support/rechain.py" "$work/kept" "$file9" '"dut": "SN-91"' '"dut": "SN-99"'
as 9 results --verify >/dev/null 2>&1 || fail "the rewritten day's chain is not whole to --verify alone"
expect 9 1 "is not the one the witness saw" "Pruefplatz 9's day rewritten with a fresh chain"
cp "$work/kept" "$file9"
# A checkpoint forged with another key, by someone with the witness's broker
# password but not its key: it claims the day ends at seq 2.
own=$(checkpoint "$source_9")
openssl genpkey -algorithm ed25519 -out "$work/forger.pem" 2>/dev/null
python3 -c 'import json, sys
cp = json.loads(json.loads(sys.argv[1])["checkpoint"])
cp.update(count=2, last_seq=2, last_hash=sys.argv[2])
sys.stdout.write(json.dumps(cp))' "$own" "$(sed -n 2p "$file9" | python3 -c 'import json, sys; print(json.load(sys.stdin)["hash"])')" \
    >"$work/forged.txt"
hex() { od -An -tx1 -v | tr -d ' \n'; }
python3 -c 'import json, sys
print(json.dumps({"checkpoint": open(sys.argv[1]).read(), "signature": sys.argv[2], "key": sys.argv[3]}))' \
    "$work/forged.txt" "$(openssl pkeyutl -sign -inkey "$work/forger.pem" -rawin -in "$work/forged.txt" | hex)" \
    "$(openssl pkey -in "$work/forger.pem" -pubout -outform DER | tail -c 32 | hex)" >"$work/forged.json"
mosquitto_pub "${tls[@]}" -u witness -P witness -q 1 -r -t "ovik3/witness/$source_9/$day" -f "$work/forged.json"
expect 9 1 "signed by another key" "a checkpoint forged with another key"
grep -q "as witnessed" "$work/out" && fail "the forged checkpoint taken: $(cat "$work/out")"

if [ $failures -ne 0 ]; then
    tail -n 20 "$work/mosquitto.log" "$work/witness.log" "$work"/s*/forward.log
fi
exit $((failures > 0))
