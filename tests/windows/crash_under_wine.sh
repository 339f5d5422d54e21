#!/usr/bin/env bash
# A Windows program that crashes under Wine, as the tests run it: it ends at
# once, with its backtrace, and fails, however Wine reports its end.
set -uo pipefail
program=$1
out=$(mktemp)
start=$(date +%s)
timeout 60 "$(dirname "$0")/../../scripts/lib/wine-run" "$program" >"$out" 2>&1
status=$?
took=$(($(date +%s) - start))
failures=0
check() { # what, condition...
    local what=$1
    shift
    if "$@"; then echo "ok   $what"; else echo "FAIL $what" >&2 && failures=$((failures + 1)); fi
}
check "the crash fails (status $status)" test "$status" -ne 0 -a "$status" -ne 124
check "it ends at once ($took s), with no dialog waiting" test "$took" -lt 20
check "the backtrace is printed" grep -q '^Backtrace:' "$out"
check "where it crashed" grep -q 'page fault on read access to 0x0*70' "$out"
[ "$failures" -eq 0 ] || cat "$out" >&2
rm -f "$out"
exit "$failures"
