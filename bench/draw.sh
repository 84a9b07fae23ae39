#!/bin/sh
# The draw benchmarks: VANTU's draw beside Pillow's ImageDraw and cairo (Debian's python3 with
# python3-pil and python3-cairo), one run each, side by side; prints the seconds and the ratios.
# Usage: bench/draw.sh [path-to-vantu]   (default: build/vantu beside this directory)
here=$(cd "$(dirname "$0")" && pwd)
vantu=${1:-${VANTU:-$here/../build/vantu}}
python=/usr/bin/python3

run() {   # program and arguments: prints the seconds, or "-" when the run fails
    out=$("$@" 2>/dev/null | tail -n 1)
    case "$out" in
        ''|*[!0-9.e-]*) echo "-" ;;
        *) echo "$out" ;;
    esac
}

ratio() {
    if [ "$1" = "-" ] || [ "$2" = "-" ]; then echo "-"; else awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; fi
}

printf '%-14s %10s %10s %10s %14s %13s\n' benchmark vantu pillow cairo vantu/pillow vantu/cairo
for name in lines circles text; do
    v=$(run "$vantu" -q -w -v -s "$here/draw_$name.vn")
    p=$(run "$python" "$here/draw_peer.py" pillow "$name")
    c=$(run "$python" "$here/draw_peer.py" cairo "$name")
    printf '%-14s %10s %10s %10s %14s %13s\n' "draw_$name" "$v" "$p" "$c" "$(ratio "$v" "$p")" "$(ratio "$v" "$c")"
done
