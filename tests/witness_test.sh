#!/usr/bin/env bash
# ovik3-witness and ovik3ctl results --verify --witness against a real
# mosquitto on 127.0.0.1, started here with the shipped ACL and a
# configuration of this test's own (never the system's service). A stand
# (ovik3ctl against the simulator) writes the journal; its records go to the
# broker as the forwarder publishes them, with their folder's source and file.
#   witness_test.sh OVIK3-WITNESS OVIK3CTL OVIK3_SIM ACL
set -euo pipefail
witness=$1 ctl=$2 sim=$3 acl=$4
for tool in mosquitto mosquitto_sub mosquitto_pub mosquitto_passwd; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 1; }
done
work=$(mktemp -d /tmp/ovik3-witness-XXXXXX)
. "$(dirname "$0")/support/script_test.sh"

# The broker: the shipped ACL's users with passwords; it keeps at most two
# messages for a client that is away, so that a witness away longer misses
# some.
port=$(free_port)
mosquitto_passwd -c -b "$work/passwd" plant reader 2>/dev/null
mosquitto_passwd -b "$work/passwd" "stand7" stand 2>/dev/null
mosquitto_passwd -b "$work/passwd" witness witness 2>/dev/null
chmod 600 "$work/passwd"
for user in plant stand7 witness; do
    printf '%s\n' "$(case $user in plant) echo reader ;; stand7) echo stand ;; *) echo witness ;; esac)" \
        >"$work/$user.password"
    chmod 600 "$work/$user.password"
done
cat >"$work/mosquitto.conf" <<CONF
per_listener_settings false
user $(id -un)
allow_anonymous false
password_file $work/passwd
acl_file $acl
max_queued_messages 2
listener $port 127.0.0.1
CONF
mosquitto -c "$work/mosquitto.conf" >>"$work/mosquitto.log" 2>&1 &
pids+=("$!")
listening "$port" || { cat "$work/mosquitto.log"; exit 1; }
broker=(-p "$port" -V 5)

# The stand: its settings, the simulator, and ovik3ctl writing the journal.
results=$work/results
mkdir -p "$results"
"$witness" --new-key "$work/witness.key" >/dev/null
cat >"$work/ovik3.conf" <<CONF
results = $results
station = Pruefplatz 7
broker = mqtt://127.0.0.1:$port
broker_user = plant
broker_password_file = $work/plant.password
witness_key = $work/witness.key.pub
CONF
export OVIK3_SYSTEM_CONF=$work/ovik3.conf XDG_CONFIG_HOME=$work/no-config
"$sim" --no-pacing --device 5 --test-seconds 0.05 --link "$work/line" >"$work/sim.out" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
stand() { # tests on the simulator, each ended within 0.05 s
    for _ in $(seq "$1"); do
        "$ctl" --device "$work/line" start 5 >/dev/null
        sleep 0.1
        "$ctl" --device "$work/line" status 5 >/dev/null
    done
}
stand 3
day=$(date +%F)
file=$results/ovik3-$day.jsonl
records() { wc -l <"$file"; }

# The key: the secret one only its owner's, never written over.
[ "$(stat -c %a "$work/witness.key")" = 600 ] || fail "the secret key is not mode 600"
if "$witness" --new-key "$work/witness.key" >/dev/null 2>"$work/err"; then
    fail "--new-key wrote over a key"
fi
grep -q "is there already" "$work/err" || fail "--new-key over a key: $(cat "$work/err")"

verify() { # ovik3ctl results --verify --witness: its status, its output in $work/out
    local status=0
    timeout -k 1 20 "$ctl" results --verify --witness >"$work/out" 2>&1 || status=$?
    echo "$status"
}
# The folder's source, as ovik3ctl derives it (the forwarder's).
verify >/dev/null
source=$(sed -n 's/^witness: .* of source \([0-9a-f]*\) at .*/\1/p' "$work/out")
[ ${#source} = 16 ] || { cat "$work/out"; echo "no source"; exit 1; }
grep -q "witness: not yet witnessed" "$work/out" || fail "a day not witnessed: $(cat "$work/out")"

# The records as the forwarder publishes them: records FROM TO of the day
# file, each with its folder's source and file.
publish() {
    sed -n "$1,$2p" "$file" | while IFS= read -r line; do
        mosquitto_pub "${broker[@]}" -u stand7 -P stand -q 1 -t "ovik3/Pruefplatz 7/records" \
            -D publish user-property source "$source" \
            -D publish user-property file "ovik3-$day.jsonl" -m "$line"
    done
}
witness_start() { # with the key given
    "$witness" --broker "mqtt://127.0.0.1:$port" --user witness \
        --password-file "$work/witness.password" --key "$1" >>"$work/witness.log" 2>&1 &
    witness_pid=$!
    pids+=("$witness_pid")
    for _ in $(seq 100); do
        [ "$(grep -c "read back" "$work/witness.log")" -ge "$2" ] && return 0
        sleep 0.05
    done
    fail "the witness did not start: $(cat "$work/witness.log")"
}
checkpoint() { # the retained checkpoint, as the broker holds it
    mosquitto_sub "${broker[@]}" -u plant -P reader -t "ovik3/witness/$source/$day" -C 1 -W 3 \
        2>/dev/null || true
}
field() { # the checkpoint's field, as JSON
    python3 -c 'import json, sys
print(json.dumps(json.loads(json.loads(sys.stdin.read())["checkpoint"])[sys.argv[1]]))' "$1"
}
settled() { # the checkpoint's last_seq is $1, within 5 s
    for _ in $(seq 50); do
        [ "$(checkpoint | field last_seq 2>/dev/null)" = "$1" ] && return 0
        sleep 0.1
    done
    return 1
}

witness_start "$work/witness.key" 1
n=$(records)
publish 1 "$n"
publish 1 2 # copies, sent again after an outage: dropped
settled "$n" || fail "no checkpoint up to seq $n: $(checkpoint)"
cp=$(checkpoint)
last_hash=$(tail -n 1 "$file" | python3 -c 'import json, sys; print(json.dumps(json.loads(sys.stdin.read())["hash"]))')
[ "$(field count <<<"$cp")" = "$n" ] || fail "count $(field count <<<"$cp"), not $n"
[ "$(field last_hash <<<"$cp")" = "$last_hash" ] || fail "last hash $(field last_hash <<<"$cp")"
[ "$(field breaks <<<"$cp")" = "[]" ] || fail "breaks $(field breaks <<<"$cp")"
[ "$(field unwitnessed <<<"$cp")" = "[]" ] || fail "gaps $(field unwitnessed <<<"$cp")"
[ "$(field stations <<<"$cp")" = '["Pruefplatz 7"]' ] || fail "stations $(field stations <<<"$cp")"

# The journal untouched: as witnessed; records after the checkpoint are not
# yet witnessed, and change nothing.
status=$(verify)
[ "$status" = 0 ] || fail "--verify --witness on the untouched journal: $status $(cat "$work/out")"
grep -q "witness: as witnessed, $n record(s) up to seq $n" "$work/out" || fail "as witnessed: $(cat "$work/out")"
stand 1
m=$(records)
status=$(verify)
[ "$status" = 0 ] || fail "records after the checkpoint: $status $(cat "$work/out")"
grep -q "records $((n + 1)) to $m not yet witnessed" "$work/out" || fail "not yet witnessed: $(cat "$work/out")"

# The last records cut.
cp "$file" "$work/kept"
head -n $((n - 2)) "$work/kept" >"$file"
status=$(verify)
[ "$status" = 1 ] || fail "the last records cut: $status"
grep -q "the plant saw seq $n, the file ends at $((n - 2))" "$work/out" || fail "cut: $(cat "$work/out")"
# The day rewritten with a fresh chain: the chain alone is whole.
python3 "$(dirname "$0")/support/rechain.py" "$work/kept" "$file" '"station": "Pruefplatz 7"' '"station": "Pruefplatz 8"'
chain=0
"$ctl" results --verify >/dev/null 2>&1 || chain=$?
[ "$chain" = 0 ] || fail "the rewritten day's chain is not whole: $chain"
status=$(verify)
[ "$status" = 1 ] || fail "a day rewritten: $status"
grep -q "record $n is not the one the witness saw" "$work/out" || fail "rewritten: $(cat "$work/out")"
# The witnessed day's file gone.
rm "$file"
status=$(verify)
[ "$status" = 1 ] || fail "a day gone: $status"
grep -q "the plant saw $n record(s) of this day, up to seq $n, and the file is gone" "$work/out" ||
    fail "gone: $(cat "$work/out")"
cp "$work/kept" "$file"

# Another user than the witness's cannot write a checkpoint (the shipped
# ACL); one written with another key, or changed, is refused.
mosquitto_pub "${broker[@]}" -u stand7 -P stand -q 1 -r -t "ovik3/witness/$source/$day" -m '{}' \
    2>/dev/null || true
[ "$(checkpoint)" = "$cp" ] || fail "a stand's user wrote the witness's checkpoint"
sed 's/\\"count\\": [0-9]*/\\"count\\": 1/' <<<"$cp" >"$work/changed"
mosquitto_pub "${broker[@]}" -u witness -P witness -q 1 -r -t "ovik3/witness/$source/$day" \
    -f "$work/changed"
status=$(verify)
[ "$status" = 1 ] || fail "a changed checkpoint: $status"
grep -q "its signature does not verify" "$work/out" || fail "changed: $(cat "$work/out")"
kill "$witness_pid"
wait "$witness_pid" || fail "the witness did not end cleanly on SIGTERM: $?"
"$witness" --new-key "$work/other.key" >/dev/null
witness_start "$work/other.key" 2
publish "$n" "$n"
for _ in $(seq 50); do
    [ "$(checkpoint | field count 2>/dev/null)" = 1 ] && break
    sleep 0.1
done
kill "$witness_pid"
wait "$witness_pid" || true
status=$(verify)
[ "$status" = 1 ] || fail "a checkpoint of another key: $status"
grep -q "the checkpoint ovik3/witness/$source/$day: signed by another key" "$work/out" || fail "another key: $(cat "$work/out")"
grep -q "signed by another key.*taken as none" "$work/witness.log" ||
    fail "the other witness did not say the checkpoint is another key's: $(cat "$work/witness.log")"
# The witness's own checkpoint put back.
printf '%s' "$cp" >"$work/own"
mosquitto_pub "${broker[@]}" -u witness -P witness -q 1 -r -t "ovik3/witness/$source/$day" -f "$work/own"

# Away longer than the broker keeps its queue (two messages: record n, sent
# while the other witness ran, and n + 1): the records it missed are not
# witnessed, never removed; started again, it goes on from its own
# checkpoint.
stand 2
m=$(records)
publish $((n + 1)) $((m - 1))
witness_start "$work/witness.key" 3
publish "$m" "$m"
settled "$m" || fail "no checkpoint up to seq $m after the gap: $(checkpoint)"
cp=$(checkpoint)
[ "$(field unwitnessed <<<"$cp")" = "[{\"from_seq\": $((n + 2)), \"to_seq\": $((m - 1))}]" ] ||
    fail "the gap: $(field unwitnessed <<<"$cp")"
[ "$(field count <<<"$cp")" = $((n + 2)) ] || fail "count after the gap $(field count <<<"$cp")"
status=$(verify)
[ "$status" = 0 ] || fail "a gap: $status $(cat "$work/out")"
grep -q "not witnessed from seq $((n + 2)) to $((m - 1))" "$work/out" || fail "gap: $(cat "$work/out")"
grep -q "removed" "$work/out" && fail "a gap said as removed: $(cat "$work/out")"

kill "$witness_pid"
wait "$witness_pid" || fail "the witness did not end cleanly: $?"

if [ "$failures" -gt 0 ]; then
    echo "witness log:"
    cat "$work/witness.log"
    exit 1
fi
echo "witness: all passed"
