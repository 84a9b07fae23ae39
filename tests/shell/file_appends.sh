#!/usr/bin/env bash
# Processes appending to one log at once keep every line: write/append and append ports each
# write at the end of the file as it stands at that write.
# Usage: file_appends.sh <path of vantu>
set -u
VANTU=$(realpath "$1")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK
unset DISPLAY
cd "$WORK"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

LINES=3000
cat >by-write.vn <<VN
VANTU []
tag: first system/options/args
repeat i $LINES [write/append %log.txt rejoin [tag " " i newline]]
VN
cat >by-port.vn <<VN
VANTU []
tag: first system/options/args
p: make port! %log.txt
p/state/flags: p/state/flags or system/standard/port-flags/open-append
    or system/standard/port-flags/direct or 2
open p
repeat i $LINES [insert p rejoin [tag " " i newline]]
close p
VN

for script in by-write.vn by-port.vn; do
    rm -f log.txt
    pids=()
    for tag in a b c; do
        timeout 120 "$VANTU" -q -w -v -s "$script" "$tag" </dev/null &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid" || fail "$script: a writer ended with status $?"; done
    for tag in a b c; do
        kept=$(grep -c "^$tag [0-9]*$" log.txt)
        [ "$kept" = "$LINES" ] || fail "$script: writer $tag kept $kept of $LINES lines"
    done
    total=$(wc -l <log.txt)
    [ "$total" = $((3 * LINES)) ] || fail "$script: the log holds $total lines, wanted $((3 * LINES))"
done

[ "$failures" = 0 ] || exit 1
echo "ok"
