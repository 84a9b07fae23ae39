#!/bin/sh
# Runs a script with compiled bodies off and on (verify mode: each compiled step checked against
# its cells) and fails when the two runs print differently or exit differently.
# Usage: both_ways.sh [runner...] -- program flags... script
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
VANTU_COMPILED=0 "$@" >"$out/general" 2>&1
general=$?
VANTU_COMPILED=verify "$@" >"$out/compiled" 2>&1
compiled=$?
# The depth at which stack-overflow is raised may differ by a level: the guard counts stack bytes.
if [ $general -ne $compiled ]; then
    echo "exit status: general $general, compiled $compiled"
    diff "$out/general" "$out/compiled" | head -40
    exit 1
fi
if ! cmp -s "$out/general" "$out/compiled"; then
    echo "output differs (general <, compiled >):"
    diff "$out/general" "$out/compiled" | head -40
    exit 1
fi
grep '^\*\* ' "$out/compiled" | head -5
exit $compiled
