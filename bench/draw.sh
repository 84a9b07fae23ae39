#!/bin/sh
# The draw benchmarks: VANTU's draw beside Pillow's ImageDraw and cairo (Debian's python3 with
# python3-pil and python3-cairo), one run each, side by side; prints the seconds and the ratios.
# The fills (draw_fills.vn) are the fewest seconds of one draw of each; Pillow has no gradients.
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

short() {   # seconds in six decimals, or "-"
    if [ "$1" = "-" ]; then echo "-"; else awk -v a="$1" 'BEGIN { printf "%.6f", a }'; fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%-14s %10s %10s %10s %14s %13s\n' benchmark vantu pillow cairo vantu/pillow vantu/cairo
for name in lines circles text; do
    v=$(run "$vantu" -q -w -v -s "$here/draw_$name.vn")
    p=$(run "$python" "$here/draw_peer.py" pillow "$name")
    c=$(run "$python" "$here/draw_peer.py" cairo "$name")
    printf '%-14s %10s %10s %10s %14s %13s\n' "draw_$name" "$v" "$p" "$c" "$(ratio "$v" "$p")" "$(ratio "$v" "$c")"
done

fills() {   # program and arguments: lines of a workload's name and its seconds
    "$@" 2>/dev/null | awk 'NF == 2 && $2 ~ /^[0-9.eE+-]+$/'
}
fills "$vantu" -q -w -v -s "$here/draw_fills.vn" > "$work/vantu"
fills "$python" "$here/draw_peer.py" pillow fills > "$work/pillow"
fills "$python" "$here/draw_peer.py" cairo fills > "$work/cairo"
for name in fill_solid fill_linear fill_vertical fill_diagonal fill_radial boxes_solid boxes_linear; do
    v=$(awk -v n="$name" '$1 == n { print $2 }' "$work/vantu"); v=${v:--}
    p=$(awk -v n="$name" '$1 == n { print $2 }' "$work/pillow"); p=${p:--}
    c=$(awk -v n="$name" '$1 == n { print $2 }' "$work/cairo"); c=${c:--}
    printf '%-14s %10s %10s %10s %14s %13s\n' "$name" "$(short "$v")" "$(short "$p")" "$(short "$c")" "$(ratio "$v" "$p")" "$(ratio "$v" "$c")"
done
