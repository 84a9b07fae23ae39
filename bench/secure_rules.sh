#!/bin/sh
# Growth of `secure` with the number of directory rules: the same script with 2,000 and with
# 20,000 rules, side by side; a ratio near 10 is linear, near 100 quadratic.
# Usage: bench/secure_rules.sh [path-to-vantu]
here=$(cd "$(dirname "$0")" && pwd)
vantu=${1:-${VANTU:-$here/../build/vantu}}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
small=$(HOME=$home "$vantu" -q -w -v -s "$here/secure_rules.vn" 2000 </dev/null 2>/dev/null | tail -n 1)
large=$(HOME=$home "$vantu" -q -w -v -s "$here/secure_rules.vn" 20000 </dev/null 2>/dev/null | tail -n 1)
printf '%-14s %10s %10s %12s\n' benchmark 2000 20000 20000/2000
printf '%-14s %10s %10s %12s\n' secure_rules "$small" "$large" "$(awk -v a="$large" -v b="$small" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "-" }')"
