# Starting and stopping the device simulator for the scripts.

# Starts ovik3-sim with the given arguments; its pseudo-terminal's path is in
# OVIK3_SIM_PATH. The simulator stops with the script.
ovik3_start_sim() {
    local out fifo
    out=$(mktemp)
    # Standard input is a pipe that the script holds open until it ends, and
    # writes the simulator's commands to (ovik3_sim_command).
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    exec {OVIK3_SIM_INPUT}<>"$fifo"
    rm -f "$fifo"
    "$OVIK3_ROOT/build/sim/ovik3-sim" "$@" <&"$OVIK3_SIM_INPUT" >"$out" &
    OVIK3_SIM_PID=$!
    trap ovik3_stop_sim EXIT
    local tries=0
    until [ -s "$out" ] || [ $tries -ge 50 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    OVIK3_SIM_PATH=$(head -n 1 "$out")
    rm -f "$out"
    if [ -z "$OVIK3_SIM_PATH" ]; then
        echo "The device simulator did not start." >&2
        return 1
    fi
}

# Tells the running simulator something ("fault 5 slow S1R", "fault 5 none").
ovik3_sim_command() {
    printf '%s\n' "$*" >&"$OVIK3_SIM_INPUT"
}

ovik3_stop_sim() {
    if [ -n "${OVIK3_SIM_PID:-}" ]; then
        kill "$OVIK3_SIM_PID" 2>/dev/null || true
        wait "$OVIK3_SIM_PID" 2>/dev/null || true
        OVIK3_SIM_PID=
    fi
}

# Points every port the script does not name at nothing, never at this machine's own.
ovik3_ports_nowhere() {
    local n
    for n in 1 2 3 4 5 6 7 8; do
        local name="OVIK3_COM$n"
        [ -n "${!name:-}" ] || export "$name=/nonexistent/ovik3-com$n"
    done
}
