#!/bin/sh
# Runs each workload in VANTU, Python 3 (/usr/bin/python3), Lua 5.4 and Tcl (where a .tcl
# exists) side by side: the same algorithm in NAME.vn, NAME.py and NAME.lua, each printing the
# seconds of its timed part, start-up and setup excluded. Prints the seconds, the ratios and
# VANTU's instructions per operation; then the growth check: each workload at n and 10n, its
# time and its memory (peak RSS net of a bare start), which should grow about tenfold (a little
# more for the sorts: n log n).
# Each time is the fewest seconds of RUNS runs (default 3): the machine may be shared.
# The instructions are the work's alone: a run that stops before the timed part (its "setup"
# argument) is counted and subtracted. perf counts them, else valgrind's callgrind (slow:
# INSTR=0 skips it), at INSTR_SCALE of the workload (default 0.1). GROWTH=0 skips the growth check.
# Usage: bench/run.sh [path-to-vantu] [workload...]   (default: build/vantu beside this directory)
here=$(cd "$(dirname "$0")" && pwd)
vantu=${1:-${VANTU:-$here/../build/vantu}}
[ $# -gt 0 ] && shift
python=$(/usr/bin/python3 -c 'import sys; print(sys.executable)' 2>/dev/null || python3 -c 'import sys; print(sys.executable)')
lua=$(command -v lua5.4)
tclsh=$(command -v tclsh || command -v tclsh8.6)
perf=$(command -v perf)
if [ -n "$perf" ] && ! "$perf" stat -x, -e instructions:u true >/dev/null 2>&1; then perf=; fi
if [ -n "$perf" ] && "$perf" stat -x, -e instructions:u true 2>&1 | grep -q 'not supported\|not counted'; then perf=; fi
gnutime=/usr/bin/time
[ -x "$gnutime" ] || gnutime=

runs=${RUNS:-3}
instr_scale=${INSTR_SCALE:-0.1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Workloads: name, operations at scale 1, what one operation is, growth kind, and the scale n
# of the growth check (n against 10n; 0.1 where 10n would take more than a gigabyte or so).
table='eval_fib 218910 call linear 1
eval_method 300000 method-call linear 1
eval_closure 100000 closure-made-and-called linear 1
eval_loop 1000000 iteration linear 1
string_scan 2000000 char linear 1
replace_all 300000 replacement linear 1
eval_append 1000000 append linear 0.1
eval_string 200000 two-appends linear 1
eval_join 200000 rejoin-and-join linear 1
hash_words 200000 word linear 1
series_hash 300000 insert-find-or-select linear 0.1
series_hash_queue 280000 head-insert-or-remove linear 1
series_block_insert 101000 insert linear 1
series_list_insert 200000 insert linear 1
sort_ints 1000000 value nlogn 0.1
sort_strings 100000 value nlogn 1
sort_compare 100000 value nlogn 1
parse 500000 record linear 0.1
parse_split 2000000 field linear 0.1
csv_blocks 500000 line linear 0.1
mold_load 20000 record linear 1'

run() {   # script program args...: the fewest seconds of $runs runs, or "-" when a run fails
    [ -f "$1" ] && [ -n "$2" ] || { echo "-"; return; }
    shift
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

# Without a working perf, valgrind's callgrind counts the instructions. Helper processes
# report their own counts, so the largest is the run's.
valgrind=
[ -z "$perf" ] && [ "${INSTR:-1}" != 0 ] && valgrind=$(command -v valgrind)

instructions() {   # program script [args]: user-mode instructions of the whole run, or "-"
    if [ -n "$perf" ] && [ "${INSTR:-1}" != 0 ]; then
        n=$("$perf" stat -x, -e instructions:u "$@" 2>&1 >/dev/null | awk -F, '/instructions/ { print $1; exit }')
    elif [ -n "$valgrind" ]; then
        n=$("$valgrind" --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
            awk '/Collected/ { gsub(",", "", $NF); if ($NF + 0 > n + 0) n = $NF } END { print n }')
    else
        echo "-"; return
    fi
    case "$n" in
        ''|*[!0-9]*) echo "-" ;;
        *) echo "$n" ;;
    esac
}

per_op() {   # name ops: the work's instructions per operation at $instr_scale, or "-"
    full=$(instructions "$vantu" -q -w -v "$here/$1.vn" "$instr_scale")
    setup=$(instructions "$vantu" -q -w -v "$here/$1.vn" "$instr_scale" setup)
    if [ "$full" = "-" ] || [ "$setup" = "-" ]; then echo "-"; return; fi
    awk -v f="$full" -v s="$setup" -v n="$2" -v k="$instr_scale" 'BEGIN { printf "%.0f", (f - s) / (n * k) }'
}

peak_kb() {   # script scale: peak resident kilobytes of one VANTU run, or "-"
    [ -n "$gnutime" ] || { echo "-"; return; }
    if [ -n "$1" ]; then
        "$gnutime" -f %M -o "$work/rss" "$vantu" -q -w -v "$1" "$2" >/dev/null 2>&1 || { echo "-"; return; }
    else
        "$gnutime" -f %M -o "$work/rss" "$vantu" -q -w -v --do quit >/dev/null 2>&1 || { echo "-"; return; }
    fi
    tail -n 1 "$work/rss"
}

ratio() {
    if [ "$1" = "-" ] || [ "$2" = "-" ]; then echo "-"; else awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; fi
}

names=${*:-$(echo "$table" | awk '{ print $1 }')}
printf 'times: best of %d runs; instructions per operation at %s of each workload\n' "$runs" "$instr_scale"
printf '%-20s %8s %8s %8s %8s %8s %8s %8s %9s  %s\n' workload vantu python lua tcl v/python v/lua v/tcl instr/op operation
: >"$work/growth"
for name in $names; do
    row=$(echo "$table" | awk -v n="$name" '$1 == n')
    ops=$(echo "$row" | awk '{ print $2 }')
    what=$(echo "$row" | awk '{ print $3 }')
    v=$(run "$here/$name.vn" "$vantu" -q -w -v "$here/$name.vn")
    p=$(run "$here/$name.py" "$python" "$here/$name.py")
    l=$(run "$here/$name.lua" "$lua" "$here/$name.lua")
    t=$(run "$here/$name.tcl" "$tclsh" "$here/$name.tcl")
    i=-
    [ -n "$ops" ] && i=$(per_op "$name" "$ops")
    printf '%-20s %8s %8s %8s %8s %8s %8s %8s %9s  %s\n' "$name" "$v" "$p" "$l" "$t" \
        "$(ratio "$v" "$p")" "$(ratio "$v" "$l")" "$(ratio "$v" "$t")" "$i" "$what"
    echo "$name $v" >>"$work/growth"
done

# Growth: n against 10n. Memory is the peak RSS above a bare start's (the heap is in huge pages
# where the system gives them, so a few megabytes are the granularity).
if [ "${GROWTH:-1}" != 0 ]; then
    base=$(peak_kb "" "")
    printf '\ngrowth from n to 10n (VANTU): seconds, peak MB above a bare start (%s KB), and their factors;\n' "$base"
    printf 'python-x is python3'"'"'s time factor on the same sizes, for the part the machine plays (caches)\n'
    printf '%-20s %5s %8s %8s %7s %8s %8s %7s %8s  %s\n' workload n t-n t-10n time-x mem-n mem-10n mem-x python-x verdict
    while read -r name v; do
        kind=$(echo "$table" | awk -v n="$name" '$1 == n { print $4 }')
        g=$(echo "$table" | awk -v n="$name" '$1 == n { print $5 }')
        [ -n "$g" ] || g=1
        g10=$(awk -v g="$g" 'BEGIN { print g * 10 }')
        [ "$g" = 1 ] && small=$v || small=$(run "$here/$name.vn" "$vantu" -q -w -v "$here/$name.vn" "$g")
        large=$(run "$here/$name.vn" "$vantu" -q -w -v "$here/$name.vn" "$g10")
        p1=$(run "$here/$name.py" "$python" "$here/$name.py" "$g")
        p2=$(run "$here/$name.py" "$python" "$here/$name.py" "$g10")
        m1=$(peak_kb "$here/$name.vn" "$g")
        m2=$(peak_kb "$here/$name.vn" "$g10")
        awk -v name="$name" -v g="$g" -v a="$small" -v b="$large" -v m1="$m1" -v m2="$m2" -v base="$base" -v kind="$kind" -v p1="$p1" -v p2="$p2" 'BEGIN {
            tx = (a > 0 && b != "-") ? b / a : -1
            d1 = (m1 - base) / 1024; d2 = (m2 - base) / 1024
            if (d1 < 0) d1 = 0
            if (d2 < 0) d2 = 0
            mx = (m1 != "-" && d2 >= 2 && d1 > 0.5) ? d2 / d1 : -1
            # Tenfold is linear; n log n from n to 10n is a little more. Half as much again passes.
            want = kind == "nlogn" ? 11.5 : 10
            verdict = (tx < 0) ? "-" : (tx <= 1.5 * want && (mx < 0 || mx <= 15)) ? "ok" : "GROWS FASTER"
            px = (p1 != "-" && p2 != "-" && p1 > 0) ? sprintf("%.1f", p2 / p1) : "-"
            printf "%-20s %5s %8s %8s %7s %8.1f %8.1f %7s %8s  %s\n", name, g, a, b, tx < 0 ? "-" : sprintf("%.1f", tx),
                d1, d2, mx < 0 ? "-" : sprintf("%.1f", mx), px, verdict
        }'
    done <"$work/growth"
fi

# Against a system tool: NAME.sh prints the tool's seconds.
if [ $# -eq 0 ]; then
    printf '\n%-20s %9s %9s %8s\n' benchmark vantu tool v/tool
    for name in checksum; do
        v=$(run "$here/$name.vn" "$vantu" -q -w -v "$here/$name.vn")
        o=$(run "$here/$name.sh" sh "$here/$name.sh")
        printf '%-20s %9s %9s %8s\n' "$name" "$v" "$o" "$(ratio "$v" "$o")"
    done
fi
