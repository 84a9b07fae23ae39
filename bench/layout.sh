#!/bin/sh
# Builds and shows a layout of 300 mixed styles in VANTU and the same number of Tk widgets in
# wish, on one private Xvfb; prints the median seconds of RUNS runs (default 5) and the ratio.
# Usage: bench/layout.sh [path-to-vantu]
here=$(cd "$(dirname "$0")" && pwd)
vantu=${1:-${VANTU:-$here/../build/vantu}}
runs=${RUNS:-5}
state=$(mktemp -d)
trap 'bash "$here/../tests/scripts/gui/xvfb.sh" stop "$state"; rm -rf "$state"' EXIT
bash "$here/../tests/scripts/gui/xvfb.sh" start "$state" >/dev/null || exit 1
DISPLAY=$(cat "$state/display"); export DISPLAY
# the kinds of the mix: those the VANTU build has, so that both sides make the same widgets
kinds=$(timeout 60 "$vantu" -q -w -v --do 'k: copy [] foreach n [text box image button field check slider] [if get-style n [append k n]] print replace/all form k " " ","' 2>/dev/null | tail -n 1)
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
repeat_runs() {
    i=0
    while [ $i -lt "$runs" ]; do
        out=$("$@" 2>/dev/null | tail -n 1)
        case "$out" in ''|*[!0-9.e-]*) ;; *) echo "$out" ;; esac
        i=$((i + 1))
    done
}
v=$(repeat_runs timeout 120 "$vantu" -q -w -v "$here/layout.vn" | median)
t=$(repeat_runs timeout 120 wish "$here/layout.tcl" "$kinds" | median)
echo "kinds: $kinds"
printf '%-14s %10s %10s %12s\n' benchmark vantu tk vantu/tk
printf '%-14s %10s %10s %12s\n' layout "${v:--}" "${t:--}" "$(awk -v a="$v" -v b="$t" 'BEGIN { if (a == "" || a == "-" || b == "" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }')"
