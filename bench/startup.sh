#!/bin/bash
# Start-up time: a run that boots and quits at once, beside Python 3, Lua 5.4 and Tcl starting
# on nothing; the best and median wall seconds of N runs of each and VANTU's ratios to them.
# Also a run that loads a generated script of a few thousand lines of typical component code
# (functions, objects, blocks of styles), the cost a large component adds at every start, and
# the instructions of both runs counted by callgrind when valgrind is installed.
# The program's own run is the largest count: the helper processes it forks are counted apart.
# Usage: bench/startup.sh [path-to-vantu] [runs]   (default build/vantu, 50 runs)
here=$(cd "$(dirname "$0")" && pwd)
vantu=${1:-${VANTU:-$here/../build/vantu}}
runs=${2:-${RUNS:-50}}
python=$(/usr/bin/python3 -c 'import sys; print(sys.executable)' 2>/dev/null || python3 -c 'import sys; print(sys.executable)')
lua=$(command -v lua5.4)
tclsh=$(command -v tclsh || command -v tclsh8.6)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/home"
: >"$work/empty.tcl"

# A component-sized script: 150 groups of an object with sub-objects and methods, a block of
# styles and a function, about 5,000 lines.
scratch=$work/scratch.vn
{
    echo 'VANTU [Title: "Scratch component" Date: 1-Jan-2026 Name: scratch Version: 1.0.0]'
    i=1
    while [ $i -le 150 ]; do
        cat <<EOF
widget-$i: make object! [
    name: "widget-$i"
    size: 100x20 offset: 0x0 color: 200.200.200 state: false
    font: make object! [name: "helvetica" size: 12 style: none color: 0.0.0]
    para: make object! [origin: 2x2 margin: 2x2 indent: 0x0 tabs: 40 wrap?: true]
    feel: make object! [
        redraw: func [face act pos] [
            if act = 'show [face/color: either face/state [255.0.0] [0.0.255]]
        ]
        engage: func [face action event /local x y] [
            switch action [
                down [x: event/offset/x y: event/offset/y]
                up [face/state: not face/state]
            ]
        ]
    ]
    init: func [/local total] [
        total: 0
        foreach v [1 2 3 4] [total: total + v]
        total
    ]
]
styles-$i: [
    button-$i: button 100x24 "text $i" font [size: 11] edge [size: 2x2 color: 128.128.128] [
        print "pressed"
    ]
    field-$i: field 200 "value" para [origin: 2x2 wrap?: true] with [
        text: copy "" data: none
    ]
    label-$i: text bold "Label $i" 
]
fn-$i: func [a b /opt c] [
    either opt [a + b + c] [join a b]
]
EOF
        i=$((i + 1))
    done
} >"$scratch"

times() {   # command...: the best and the median wall seconds of $runs runs, one warm-up first
    HOME=$work/home "$@" </dev/null >/dev/null 2>&1
    local i=0 t0 t1 list=
    while [ $i -lt "$runs" ]; do
        t0=$EPOCHREALTIME
        HOME=$work/home "$@" </dev/null >/dev/null 2>&1
        t1=$EPOCHREALTIME
        list="$list $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')"
        i=$((i + 1))
    done
    echo $list | tr ' ' '\n' | sort -n | awk '{ t[NR] = $1 } END { printf "%.4f %.4f", t[1], t[int((NR + 1) / 2)] }'
}

instructions() {   # command...: millions of instructions counted by callgrind, or "-"
    command -v valgrind >/dev/null || { echo "-"; return; }
    HOME=$work/home valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" </dev/null 2>&1 >/dev/null |
        awk '/Collected :/ { if ($4 > n) n = $4 } END { if (n) printf "%.1fM", n / 1e6; else print "-" }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

read -r vb vm <<<"$(times "$vantu" -q -w -v --do quit)"
read -r sb sm <<<"$(times "$vantu" -q -w -v "$scratch")"
read -r pb pm <<<"$(times "$python" -c pass)"
lb=- lm=- tb=- tm=-
[ -n "$lua" ] && read -r lb lm <<<"$(times "$lua" -e '')"
[ -n "$tclsh" ] && read -r tb tm <<<"$(times "$tclsh" "$work/empty.tcl")"

printf 'wall seconds over %d runs (best / median)\n' "$runs"
printf '%-28s %8s %8s\n' run best median
printf '%-28s %8s %8s\n' "vantu --do quit" "$vb" "$vm"
printf '%-28s %8s %8s\n' "vantu scratch component" "$sb" "$sm"
printf '%-28s %8s %8s\n' "python3 -c pass" "$pb" "$pm"
printf '%-28s %8s %8s\n' "lua5.4 -e ''" "$lb" "$lm"
printf '%-28s %8s %8s\n' "tclsh empty script" "$tb" "$tm"
printf 'ratios of vantu --do quit (best / median): python %s / %s, lua %s / %s, tcl %s / %s\n' \
    "$(ratio "$vb" "$pb")" "$(ratio "$vm" "$pm")" "$(ratio "$vb" "$lb")" "$(ratio "$vm" "$lm")" \
    "$(ratio "$vb" "$tb")" "$(ratio "$vm" "$tm")"
printf 'instructions: --do quit %s, scratch component %s\n' \
    "$(instructions "$vantu" -q -w -v --do quit)" "$(instructions "$vantu" -q -w -v "$scratch")"
