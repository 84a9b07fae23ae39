#!/bin/sh
# Start-up time: a run that boots and quits at once, against Python 3 starting and doing nothing.
# Prints the mean seconds of each over N runs (default 20) and their ratio.
# Usage: bench/startup.sh [path-to-vantu] [runs]
here=$(cd "$(dirname "$0")" && pwd)
vantu=${1:-${VANTU:-$here/../build/vantu}}
runs=${2:-20}
python=$(python3 -c 'import sys; print(sys.executable)')
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

mean() {   # command...: mean wall seconds over $runs runs, with one warm-up run
    HOME=$home "$@" </dev/null >/dev/null 2>&1
    start=$(date +%s.%N)
    i=0
    while [ $i -lt "$runs" ]; do
        HOME=$home "$@" </dev/null >/dev/null 2>&1
        i=$((i + 1))
    done
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" -v n="$runs" 'BEGIN { printf "%.4f", (e - s) / n }'
}

v=$(mean "$vantu" -v -w --do "quit")
p=$(mean "$python" -c pass)
printf '%-10s %10s %10s %12s\n' benchmark vantu python vantu/python
printf '%-10s %10s %10s %12s\n' startup "$v" "$p" "$(awk -v a="$v" -v b="$p" 'BEGIN { printf "%.2f", a / b }')"
