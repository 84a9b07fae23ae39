#!/bin/sh
# Runs the window benchmark in VANTU and in Tk (wish) on one private Xvfb and prints the seconds
# and the ratio. Usage: bench/gui_faces.sh [path-to-vantu]
here=$(cd "$(dirname "$0")" && pwd)
vantu=${1:-${VANTU:-$here/../build/vantu}}
state=$(mktemp -d)
trap 'bash "$here/../tests/scripts/gui/xvfb.sh" stop "$state"; rm -rf "$state"' EXIT
bash "$here/../tests/scripts/gui/xvfb.sh" start "$state" >/dev/null || exit 1
DISPLAY=$(cat "$state/display"); export DISPLAY
v=$(timeout 120 "$vantu" -q -w -v "$here/gui_faces.vn" 2>/dev/null | tail -n 1)
t=$(timeout 120 wish "$here/gui_faces.tcl" 2>/dev/null | tail -n 1)
printf '%-14s %10s %10s %12s\n' benchmark vantu tk vantu/tk
printf '%-14s %10s %10s %12s\n' gui_faces "${v:--}" "${t:--}" "$(awk -v a="$v" -v b="$t" 'BEGIN { if (a == "" || b == "" || b == 0) print "-"; else printf "%.2f", a / b }')"
