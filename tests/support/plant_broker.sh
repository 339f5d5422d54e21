# shellcheck shell=bash
# The plant's mosquitto from the shipped examples (mosquitto.conf,
# mosquitto-board.conf, mosquitto.acl) with a test's own ports on 127.0.0.1,
# files and users, and a TLS CA of the test's own. Sourced by the plant's
# tests, after script_test.sh (its free_port and listening):
#   . tests/support/plant_broker.sh
#   plant_broker WORK PAGE_DIR EXAMPLES [plain|tls]
# USERS and ACL_EXTRA (set before) name the broker's users ("name password"
# a line) and the lines the test adds to the shipped ACL. plain drops TLS
# from the MQTT listener (for a publisher that has no CA); the board's MQTT
# over websockets is over TLS either way. Sets port, ws_port, wss_port,
# spki (the server key's hash, as a browser is told to trust it) and
# broker_pid, added to the caller's pids; WORK/ca.pem is the CA. Exits 1 if the broker does not start or
# binds a websockets listener to more than 127.0.0.1.

plant_broker() {
    local work=$1 page_dir=$2 examples=$3 name password drop='/^\(cafile\|certfile\|keyfile\) /d'
    [ "${4:-plain}" = tls ] && drop='s/^$//'
    (
        cd "$work" || exit 1
        openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=ovik3-test-ca
        openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1
        printf 'subjectAltName=IP:127.0.0.1\n' >san.ext
        openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem \
            -days 2 -extfile san.ext
    ) >/dev/null 2>&1
    spki=$(openssl x509 -in "$work/server.pem" -pubkey -noout | openssl pkey -pubin -outform der |
        openssl dgst -sha256 -binary | base64)
    port=$(free_port)
    ws_port=$(free_port)
    wss_port=$(free_port)
    : >"$work/passwd"
    while read -r name password; do
        [ -n "$name" ] && mosquitto_passwd -b "$work/passwd" "$name" "$password" 2>/dev/null
    done <<<"$USERS"
    chmod 600 "$work/passwd"
    { cat "$examples/mosquitto.acl"; printf '\n%s\n' "${ACL_EXTRA:-}"; } >"$work/acl"
    {
        printf 'user %s\n' "$(id -un)"
        sed -e "s|^password_file .*|password_file $work/passwd|" -e "s|^acl_file .*|acl_file $work/acl|" \
            -e "s|^persistence true|persistence false|" -e "s|^listener 8883$|listener $port 127.0.0.1|" \
            -e "s|^cafile .*|cafile $work/ca.pem|" -e "s|^certfile .*|certfile $work/server.pem|" \
            -e "s|^keyfile .*|keyfile $work/server.key|" \
            -e "$drop" "$examples/mosquitto.conf"
        sed -e "s|^listener 8880$|listener $ws_port 127.0.0.1|" -e "s|^http_dir .*|http_dir $page_dir|" \
            -e "s|^listener 8884$|listener $wss_port 127.0.0.1|" \
            -e "s|^cafile .*|cafile $work/ca.pem|" -e "s|^certfile .*|certfile $work/server.pem|" \
            -e "s|^keyfile .*|keyfile $work/server.key|" "$examples/mosquitto-board.conf"
    } >"$work/mosquitto.conf"
    grep -q "^listener $port 127.0.0.1$" "$work/mosquitto.conf" &&
        grep -q "^listener $ws_port 127.0.0.1$" "$work/mosquitto.conf" &&
        grep -q "^listener $wss_port 127.0.0.1$" "$work/mosquitto.conf" &&
        grep -q "^http_dir $page_dir$" "$work/mosquitto.conf" &&
        grep -q "^certfile $work/server.pem$" "$work/mosquitto.conf" || {
        echo "FAIL the shipped examples have no MQTT listener 8883, no listener 8880 with http_dir" \
            "and no 8884 with TLS"
        exit 1
    }
    mosquitto -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
    broker_pid=$!
    pids+=("$broker_pid")
    listening "$port" && listening "$ws_port" && listening "$wss_port" ||
        { cat "$work/mosquitto.log"; exit 1; }
    # Its websockets listeners on 127.0.0.1 only, not on every interface.
    local p bound
    for p in "$ws_port" "$wss_port"; do
        bound=$(ss -Hltn "sport = :$p" | awk '{print $4}')
        [ "$bound" = "127.0.0.1:$p" ] ||
            { echo "FAIL the websockets listener $p is bound to: $bound"; exit 1; }
    done
}
