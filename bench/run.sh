#!/bin/sh
# Runs each sort benchmark in VANTU, Python 3 and Tcl and prints the seconds and the ratios.
# Usage: bench/run.sh [path-to-vantu]   (default: build/vantu beside this directory)
here=$(cd "$(dirname "$0")" && pwd)
vantu=${1:-${VANTU:-$here/../build/vantu}}
python=$(python3 -c 'import sys; print(sys.executable)' 2>/dev/null)
tclsh=$(command -v tclsh || command -v tclsh8.6)

run() {   # program script: prints the seconds, or "-" when the run fails
    out=$("$@" 2>/dev/null | tail -n 1)
    case "$out" in
        ''|*[!0-9.e-]*) echo "-" ;;
        *) echo "$out" ;;
    esac
}

ratio() {
    if [ "$1" = "-" ] || [ "$2" = "-" ]; then echo "-"; else awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; fi
}

printf '%-14s %10s %10s %10s %12s %12s\n' benchmark vantu python tcl vantu/python vantu/tcl
for name in sort_ints sort_strings; do
    v=$(run "$vantu" -q -s "$here/$name.vn")
    p=$(run "$python" "$here/$name.py")
    t=$(run "$tclsh" "$here/$name.tcl")
    printf '%-14s %10s %10s %10s %12s %12s\n' "$name" "$v" "$p" "$t" "$(ratio "$v" "$p")" "$(ratio "$v" "$t")"
done
