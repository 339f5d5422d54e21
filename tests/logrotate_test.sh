#!/usr/bin/env bash
# The shipped log rotation, run with logrotate -f on a folder of the
# test's own made as the package makes /var/log/ovik3 (group dialout, 2775),
# while ovik3ctl watch writes the log as an unprivileged user of that group:
# logrotate takes the folder, and the program goes on in the new file.
#   logrotate_test.sh OVIK3CTL OVIK3_SIM EXAMPLE
set -euo pipefail
ctl=$1 sim=$2 example=$3
if [ "$(id -u)" != 0 ]; then
    echo "skipped: running the program as another user needs root"
    exit 77
fi
command -v logrotate >/dev/null || { echo "logrotate is not installed"; exit 1; }
work=$(mktemp -d /tmp/ovik3-logrotate-XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
install -d -o root -g dialout -m 2775 "$work/log"
log=$work/log/line.log
# The other user runs a copy here: the build tree may lie below a folder only
# its owner may enter.
install -m 755 "$ctl" "$work/ovik3ctl"
ctl=$work/ovik3ctl

mkfifo "$work/sim-in"
"$sim" --no-pacing --device 5 --link "$work/com1" <"$work/sim-in" >"$work/sim-out" &
pids+=("$!")
exec 4>"$work/sim-in"
for _ in $(seq 100); do [ -s "$work/sim-out" ] && break; sleep 0.05; done
chmod 666 "$(head -n 1 "$work/sim-out")" # the pseudo-terminal, for the other user

OVIK3_SYSTEM_CONF=/nonexistent XDG_CONFIG_HOME=/nonexistent \
    setpriv --reuid=nobody --regid=nogroup --groups=dialout \
    "$ctl" --device "$work/com1" --trace "$log" watch 5 >/dev/null 2>"$work/err" &
watcher=$!
pids+=("$watcher")

holds() { # FILE TEXT: within 10 s
    for _ in $(seq 100); do
        grep -qF -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "FAIL: $1 never held '$2'"
    cat "$work/err"
    return 1
}
holds "$log" "COM1 rx <ACK>#5S2R"

# Beside it, a reader of the log, and another program by our program's name
# (a wrapper, someone's own build): SIGUSR1 would end either.
tail -f "$log" >/dev/null &
reader=$!
pids+=("$reader")
mkdir "$work/other"
cp "$(command -v sleep)" "$work/other/ovik3ctl"
"$work/other/ovik3ctl" 600 &
bystander=$!
pids+=("$bystander")
sleep 0.5

# The rotation as shipped, pointed at this folder and at this program.
sed -e "s|/var/log/ovik3/line.log|$log|g" \
    -e "s#/usr/bin/ovik3Steuerung | /usr/bin/ovik3ctl)#$ctl)#" "$example" >"$work/logrotate.conf"
grep -qF "$ctl) kill -USR1" "$work/logrotate.conf"
logrotate -f -s "$work/state" "$work/logrotate.conf" 2>"$work/logrotate-err" || {
    echo "FAIL: logrotate refused:"
    cat "$work/logrotate-err"
    exit 1
}
[ ! -s "$work/logrotate-err" ] || { echo "FAIL: logrotate said:"; cat "$work/logrotate-err"; exit 1; }
[ -s "$log.1" ] || { echo "FAIL: nothing rotated"; ls -l "$work/log"; exit 1; }
holds "$log" " log open ovik3ctl "
holds "$log" "COM1 rx <ACK>#5S2R"
kill -0 "$watcher" || { echo "FAIL: the watch ended"; exit 1; }
kill -0 "$reader" || { echo "FAIL: the rotation's signal ended a reader of the log"; exit 1; }
kill -0 "$bystander" || { echo "FAIL: the rotation's signal ended another program by our name"; exit 1; }
if grep -q -e "going on without it" -e "ohne Protokoll weiter" "$work/err"; then
    echo "FAIL: the program lost its log:"
    cat "$work/err"
    exit 1
fi
echo "rotated as shipped; the watch writes on in the new file, and nothing else was signalled"
