#!/usr/bin/env bash
# Runs every benchmark of bench/ on VANTU and its peers side by side and prints the ratios.
# Usage: bench/run.sh [NAME...]   (default: every NAME with a NAME.vn here)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
vantu=${VANTU:-$top/build/vantu}
python=$(python3 -c 'import sys; print(sys.executable)' 2>/dev/null || true)
tcl=$(command -v tclsh || true)
[ -x "$vantu" ] || { echo "build/vantu is missing: run make first" >&2; exit 1; }

seconds() {   # seconds of one run of a command, best of three
  local best=""
  for _ in 1 2 3; do
    local start end t
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 </dev/null || { echo "failed"; return; }
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  printf '%.3f' "$best"
}

ratio() { [ "$2" = failed ] || [ "$1" = failed ] && { echo "-"; return; }; awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in "$here"/*.vn; do names+=("$(basename "$f" .vn)"); done
fi
printf '%-16s %10s %10s %10s %10s %12s %12s %12s\n' benchmark vantu python3 tclsh tool vantu/python vantu/tcl vantu/tool
for n in "${names[@]}"; do
  v=$(seconds "$vantu" -q -w -v "$here/$n.vn")
  p=-; t=-; o=-
  if [ -n "$python" ] && [ -f "$here/$n.py" ]; then p=$(seconds "$python" "$here/$n.py"); fi
  if [ -n "$tcl" ] && [ -f "$here/$n.tcl" ]; then t=$(seconds "$tcl" "$here/$n.tcl"); fi
  if [ -f "$here/$n.sh" ]; then o=$(seconds bash "$here/$n.sh"); fi   # a system tool as the peer
  printf '%-16s %10s %10s %10s %10s %12s %12s %12s\n' "$n" "$v" "$p" "$t" "$o" "$( [ "$p" = - ] && echo - || ratio "$v" "$p")" "$( [ "$t" = - ] && echo - || ratio "$v" "$t")" "$( [ "$o" = - ] && echo - || ratio "$v" "$o")"
done
