#!/usr/bin/env bash
# scripts/bench-network, one run of each figure, with the programs of this
# build: it prints its figures, and nothing it started (simulators, ser2net)
# is still running after it: no process names its folder any more.
#   bench_network_test.sh BUILD_DIR
set -euo pipefail
built=$1
root=$(cd "$(dirname "$0")/.." && pwd)
command -v ser2net >/dev/null || { echo "ser2net is not installed"; exit 1; }
tmp=$(mktemp -d /tmp/ovik3-bench-network-test-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
status=0
TMPDIR=$tmp "$root/scripts/bench-network" --runs 1 --built "$built" >"$tmp/out" 2>&1 || status=$?
cat "$tmp/out"
[ "$status" = 0 ] || { echo "FAIL bench-network ended with $status"; exit 1; }
grep -q '^8 paced ID reads: over RFC 2217 through ser2net [0-9.]* s' "$tmp/out" ||
    { echo "FAIL no figures"; exit 1; }
# Processes whose arguments name the bench's folder (a simulator's --link, a
# ser2net's -c), other than this test's own.
left=()
for cmdline in /proc/[0-9]*/cmdline; do
    pid=${cmdline#/proc/}
    pid=${pid%/cmdline}
    [ "$pid" = $$ ] && continue
    if tr '\0' ' ' <"$cmdline" 2>/dev/null | grep -q "$tmp/ovik3-bench-network-"; then
        left+=("$pid: $(tr '\0' ' ' <"$cmdline")")
        kill "$pid" 2>/dev/null || true
    fi
done
if [ ${#left[@]} -gt 0 ]; then
    printf 'FAIL left running: %s\n' "${left[@]}"
    exit 1
fi
echo "bench-network: figures printed, nothing left running"
