#!/bin/sh
# Runs each benchmark in VANTU, Python 3 and Tcl (or a system tool) and prints the seconds and the ratios.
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
for name in eval_fib eval_loop eval_append eval_string sort_ints sort_strings series_hash series_block_insert series_list_insert parse parse_split; do
    v=$(run "$vantu" -q -w -v "$here/$name.vn")
    p=$(run "$python" "$here/$name.py")
    t=$(run "$tclsh" "$here/$name.tcl")
    printf '%-14s %10s %10s %10s %12s %12s\n' "$name" "$v" "$p" "$t" "$(ratio "$v" "$p")" "$(ratio "$v" "$t")"
done

# Against a system tool: NAME.sh prints the tool's seconds.
printf '%-14s %10s %10s %12s\n' benchmark vantu tool vantu/tool
for name in checksum; do
    v=$(run "$vantu" -q -w -v "$here/$name.vn")
    o=$(run sh "$here/$name.sh")
    printf '%-14s %10s %10s %12s\n' "$name" "$v" "$o" "$(ratio "$v" "$o")"
done
