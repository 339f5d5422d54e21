#!/usr/bin/env bash
# docs/plant.md's setup, its commands as the page has them, run in order: the
# CA as an ordinary user (nobody, with a home of the test's own), the broker
# and the stand as root, the readers as the ordinary user again. What the test
# changes: the broker's name is localhost, the system's paths lie under a
# folder of its own, the broker listens on a free port on 127.0.0.1, the
# passwords are typed in by the test, and the programs are started where the
# page has systemctl start them (mosquitto as root, which drops to its user;
# ovik3-forward as nobody, in place of its own user).
#   plant_setup_test.sh OVIK3-FORWARD OVIK3CTL OVIK3_SIM
set -euo pipefail
forward=$(realpath "$1") ctl=$(realpath "$2") sim=$(realpath "$3")
page=$(cd "$(dirname "$0")/.." && pwd)/docs/plant.md
examples=$(cd "$(dirname "$0")/../packaging/examples" && pwd)
[ "$(id -u)" = 0 ] || { echo "skip: the broker's and the stand's steps are root's"; exit 77; }
getent group mosquitto >/dev/null || { echo "skip: no group mosquitto (the mosquitto package)"; exit 77; }
for tool in mosquitto mosquitto_sub mosquitto_passwd openssl setpriv; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 1; }
done
R=$(mktemp -d /tmp/ovik3-plant-setup-XXXXXX)
chmod 755 "$R"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$R"
}
trap cleanup EXIT
fail() {
    echo "FAIL $*"
    exit 1
}
export OVIK3_SYSTEM_CONF=$R/etc/ovik3/ovik3.conf XDG_CONFIG_HOME=$R/none
as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$R/home" PATH="$PATH")
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$R"/etc/mosquitto/conf.d "$R"/etc/mosquitto/certs "$R"/var/lib/mosquitto "$R"/var/log/mosquitto \
    "$R"/run/mosquitto "$R"/usr/share/doc/ovik3/examples "$R"/broker "$R"/stand "$R"/etc/ovik3 \
    "$R"/srv/ovik3/results "$R"/var/lib/ovik3-forward "$R"/home
chown mosquitto "$R"/var/lib/mosquitto "$R"/var/log/mosquitto "$R"/run/mosquitto
chown nobody "$R"/home "$R"/var/lib/ovik3-forward
cp "$examples"/* "$R"/usr/share/doc/ovik3/examples/
# Debian's own mosquitto.conf, which takes the page's file from conf.d.
cat >"$R"/etc/mosquitto/mosquitto.conf <<CONF
pid_file $R/run/mosquitto/mosquitto.pid
persistence true
persistence_location $R/var/lib/mosquitto/
log_dest file $R/var/log/mosquitto/mosquitto.log
include_dir $R/etc/mosquitto/conf.d
CONF
cat >"$R"/rewrite.sed <<SED
s|/etc/mosquitto|$R/etc/mosquitto|g
s|/usr/share/doc/ovik3|$R/usr/share/doc/ovik3|g
s|/var/log/mosquitto|$R/var/log/mosquitto|g
s|/etc/ovik3|$R/etc/ovik3|g
s|mqtts://mqtt\.plant\.example|mqtts://localhost:$port|g
s|mqtt\.plant\.example|localhost|g
s|-p 8883|-p $port|g
SED
step() { # the page's commands from the paragraph that begins with $1 to the one with $2 (their first)
    sed -n "/$1/,/$2/{p;/$2/q}" "$page" | grep '^    ' | sed 's/^    //' | sed -f "$R"/rewrite.sed
}

# 1. The CA, as an ordinary user.
step '^\*\*1\. ' '^\*\*2\. ' >"$R"/step1.sh
[ -s "$R"/step1.sh ] || fail "no commands in the page's step 1"
"${as_user[@]}" bash -e -c "cd ~ && . $R/step1.sh" >"$R"/step1.log 2>&1 || fail "step 1: $(tail -n 5 "$R"/step1.log)"
# Copied to the broker and a stand as scp copies: the files keep their modes.
ca=$R/home/ovik3-ca
cp "$ca"/ca.pem "$ca"/broker.pem "$ca"/broker.key "$R"/usr/share/doc/ovik3/examples/mosquitto.conf \
    "$R"/usr/share/doc/ovik3/examples/mosquitto.acl "$R"/broker/
cp "$ca"/ca.pem "$R"/stand/

# 2. The broker, as root; the passwords typed in.
step '^\*\*2\. ' '^Edit `' |
    sed "s|^\(mosquitto_passwd .* stand7\)|\1 <<<\$'secret\\\\nsecret'|; s|^\(mosquitto_passwd .* plant\) |\1 <<<\$'reader\\\\nreader' |" \
        >"$R"/step2.sh
grep -q '^mosquitto_passwd' "$R"/step2.sh || fail "no mosquitto_passwd in the page's step 2"
(cd "$R"/broker && bash -e "$R"/step2.sh) >"$R"/step2.log 2>&1 || fail "step 2: $(tail -n 5 "$R"/step2.log)"
# The broker of this test: its paths, its port.
sed -i "s|/etc/mosquitto|$R/etc/mosquitto|g; s|^listener 8883$|listener $port 127.0.0.1|" "$R"/etc/mosquitto/conf.d/ovik3.conf
grep -q "^listener $port 127.0.0.1$" "$R"/etc/mosquitto/conf.d/ovik3.conf || fail "the example has no listener 8883"
mosquitto -c "$R"/etc/mosquitto/mosquitto.conf </dev/null >/dev/null 2>&1 &
pids+=("$!")
for _ in $(seq 100); do grep -q running "$R"/var/log/mosquitto/mosquitto.log 2>/dev/null && break; sleep 0.05; done
! grep -q Error "$R"/var/log/mosquitto/mosquitto.log && grep -q 'mosquitto version .* running' "$R"/var/log/mosquitto/mosquitto.log ||
    fail "the broker: $(cat "$R"/var/log/mosquitto/mosquitto.log)"

# 3. The stand, as root, with results and a station the ACL lets stand7 write.
cp "$examples"/ovik3.conf "$R"/etc/ovik3/ovik3.conf
printf 'results = %s\nstation = Pruefplatz 7\n' "$R"/srv/ovik3/results >>"$R"/etc/ovik3/ovik3.conf
step '^\*\*3\. ' '^\*\*4\. ' | grep -v '^systemctl\|^journalctl' |
    sed 's/-o ovik3-forward/-o nobody/; s/the password/secret/' >"$R"/step3.sh
grep -q broker_cafile "$R"/step3.sh || fail "no broker_cafile in the page's step 3"
(cd "$R"/stand && bash -e "$R"/step3.sh) >"$R"/step3.log 2>&1 || fail "step 3: $(tail -n 5 "$R"/step3.log)"
"${as_user[@]}" "$forward" --state "$R"/var/lib/ovik3-forward/state >"$R"/forward.log 2>&1 &
pids+=("$!")

# 4. The readers, as an ordinary user: every record as it is written.
step '^\*\*4\. ' '^It shows' | sed 's/the password/reader/; s/-v$/-v -W 10/' >"$R"/step4.sh
grep -q '^mosquitto_sub' "$R"/step4.sh || fail "no mosquitto_sub in the page's step 4"
"${as_user[@]}" bash -c ". $R/step4.sh" >"$R"/step4.out 2>&1 &
pids+=("$!")
reader=$!
sleep 0.5
"$sim" --no-pacing --device 5 --test-seconds 0.05 --link "$R"/line >"$R"/sim.out 2>&1 </dev/null &
pids+=("$!")
for _ in $(seq 100); do [ -s "$R"/sim.out ] && break; sleep 0.05; done
"$ctl" --device "$R"/line start 5 --dut SN-1 >/dev/null
sleep 0.1
"$ctl" --device "$R"/line status 5 >/dev/null
shown() { [ "$(grep -c '^ovik3/Pruefplatz 7/records {' "$R"/step4.out)" = 3 ]; }
for _ in $(seq 100); do shown && break; sleep 0.05; done
kill "$reader" 2>/dev/null || true
shown ||
    fail "step 4 shows: $(cut -c 1-100 "$R"/step4.out); the forwarder: $(cat "$R"/forward.log)"
step '^The same as a table' '^What the example sets' | sed 's/the password/reader/; s/^ovik3ctl/timeout -s INT 2 ovik3ctl/' \
    >"$R"/step5.sh
"${as_user[@]}" PATH="$(dirname "$ctl"):$PATH" bash -c "cd ~ && . $R/step5.sh" >"$R"/step5.out 2>&1 || true
grep -q '^Pruefplatz 7 .* SN-1 .*GUT' "$R"/step5.out || fail "the table: $(cat "$R"/step5.out)"
echo "ok   docs/plant.md's setup followed: the CA, the broker, a stand, a reader and the table"
