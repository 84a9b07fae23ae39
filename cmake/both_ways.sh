#!/bin/sh
# Runs a script with compiled bodies off, on in verify mode (each compiled step checked against
# its cells) and on unchecked (the runners' shortest paths), and fails when a run prints or exits
# differently from the first. What goes to
# stderr besides error reports (key generation's progress, the X server's warnings) is not
# the script's and may differ from run to run, nor are key generation's runs of progress dots.
# Usage: both_ways.sh [runner...] program flags... script
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
VANTU_COMPILED=0 "$@" >"$out/general" 2>"$out/general.err"
general=$?
VANTU_COMPILED=verify "$@" >"$out/compiled" 2>"$out/compiled.err"
compiled=$?
VANTU_COMPILED=1 "$@" >"$out/unchecked" 2>"$out/unchecked.err"
unchecked=$?
for run in general compiled unchecked; do
    { sed -E 's/[.+*]{20,}//g' "$out/$run"; grep '^\*\* ' "$out/$run.err"; } >"$out/$run.kept"
    mv "$out/$run.kept" "$out/$run"
done
if [ $general -ne $compiled ]; then
    echo "exit status: general $general, compiled $compiled"
    diff "$out/general" "$out/compiled" | head -40
    tail -5 "$out/compiled.err"
    exit 1
fi
if ! cmp -s "$out/general" "$out/compiled"; then
    echo "output differs (general <, compiled >):"
    diff "$out/general" "$out/compiled" | head -40
    exit 1
fi
if [ $general -ne $unchecked ] || ! cmp -s "$out/general" "$out/unchecked"; then
    echo "unchecked run differs (exit general $general, unchecked $unchecked; general <, unchecked >):"
    diff "$out/general" "$out/unchecked" | head -40
    tail -5 "$out/unchecked.err"
    exit 1
fi
grep '^\*\* ' "$out/compiled" | head -5
exit $compiled
