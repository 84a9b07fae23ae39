#!/bin/sh
# Runs each benchmark in VANTU, Python 3, Lua 5.4 and Tcl (or a system tool) side by side and
# prints the seconds, the ratios and VANTU's instructions per run (perf, else valgrind).
# Each time is the fewest seconds of RUNS runs (default 3): the machine may be shared.
# Usage: bench/run.sh [path-to-vantu] [benchmark...]   (default: build/vantu beside this directory)
here=$(cd "$(dirname "$0")" && pwd)
vantu=${1:-${VANTU:-$here/../build/vantu}}
[ $# -gt 0 ] && shift
python=$(/usr/bin/python3 -c 'import sys; print(sys.executable)' 2>/dev/null || python3 -c 'import sys; print(sys.executable)')
lua=$(command -v lua5.4)
tclsh=$(command -v tclsh || command -v tclsh8.6)
perf=$(command -v perf)
if [ -n "$perf" ] && ! "$perf" stat -x, -e instructions:u true >/dev/null 2>&1; then perf=; fi
if [ -n "$perf" ] && "$perf" stat -x, -e instructions:u true 2>&1 | grep -q 'not supported\|not counted'; then perf=; fi

runs=${RUNS:-3}

run() {   # program script: prints the fewest seconds of $runs runs, or "-" when a run fails
    eval "script=\${$#}"
    [ -n "$1" ] && [ -f "$script" ] || { echo "-"; return; }
    best=
    i=0
    while [ $i -lt "$runs" ]; do
        out=$("$@" 2>/dev/null | tail -n 1)
        case "$out" in
            ''|*[!0-9.e-]*) echo "-"; return ;;
        esac
        best=$(awk -v s="$out" -v b="$best" 'BEGIN { if (b == "" || s + 0 < b + 0) b = s; printf "%.4f", b }')
        i=$((i + 1))
    done
    echo "$best"
}

# Without a working perf, valgrind's callgrind counts the instructions (slower: INSTR=0 skips it);
# the helper processes forked at start-up report their own counts, so the largest is the run's.
valgrind=
[ -z "$perf" ] && [ "${INSTR:-1}" != 0 ] && valgrind=$(command -v valgrind)

instructions() {   # program script: millions of user-mode instructions of the whole run, or "-"
    if [ -n "$perf" ]; then
        n=$("$perf" stat -x, -e instructions:u "$@" 2>&1 >/dev/null | awk -F, '/instructions/ { print $1; exit }')
    elif [ -n "$valgrind" ]; then
        n=$("$valgrind" --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
            awk '/Collected/ { gsub(",", "", $NF); if ($NF + 0 > n + 0) n = $NF } END { print n }')
    else
        echo "-"; return
    fi
    case "$n" in
        ''|*[!0-9]*) echo "-" ;;
        *) awk -v n="$n" 'BEGIN { printf "%.0fM", n / 1e6 }' ;;
    esac
}

ratio() {
    if [ "$1" = "-" ] || [ "$2" = "-" ]; then echo "-"; else awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; fi
}

names=${*:-eval_fib eval_loop eval_append eval_string eval_join sort_ints sort_strings series_hash series_block_insert series_list_insert parse parse_split}
printf '%-20s %9s %9s %9s %9s %8s %8s %8s %10s\n' benchmark vantu python lua tcl v/python v/lua v/tcl vantu-instr
for name in $names; do
    v=$(run "$vantu" -q -w -v "$here/$name.vn")
    p=$(run "$python" "$here/$name.py")
    l=$(run "$lua" "$here/$name.lua")
    t=$(run "$tclsh" "$here/$name.tcl")
    n=$(instructions "$vantu" -q -w -v "$here/$name.vn")
    printf '%-20s %9s %9s %9s %9s %8s %8s %8s %10s\n' "$name" "$v" "$p" "$l" "$t" \
        "$(ratio "$v" "$p")" "$(ratio "$v" "$l")" "$(ratio "$v" "$t")" "$n"
done

# Against a system tool: NAME.sh prints the tool's seconds.
if [ $# -eq 0 ]; then
    printf '%-20s %9s %9s %8s\n' benchmark vantu tool v/tool
    for name in checksum; do
        v=$(run "$vantu" -q -w -v "$here/$name.vn")
        o=$(run sh "$here/$name.sh")
        printf '%-20s %9s %9s %8s\n' "$name" "$v" "$o" "$(ratio "$v" "$o")"
    done
fi
