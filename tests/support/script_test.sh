# What the tests written in shell share, sourced once the test has made its
# folder ($work): the processes it started (in pids) killed at its end
# however it ends, and the folder removed; failures counted (fail), so that
# one test reports every step that failed; free ports and a listener waited
# for, on 127.0.0.1 only. A test with more to end defines cleanup_more.
pids=()
cleanup() {
    if declare -F cleanup_more >/dev/null; then cleanup_more; fi
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL $*"
    failures=$((failures + 1))
}
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
listening() { # the port, within 5 s
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}
within() { # the command succeeds within 5 s
    for _ in $(seq 100); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}
