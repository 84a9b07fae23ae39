#!/bin/bash
# Parameter generation shows its search on the output: a mark for each candidate and test
# (".", "+", "*") and a line end when a stage is done, and the parameters still come out whole.
vantu="$1"
script=$(mktemp --suffix=.vn)
trap 'rm -f "$script"' EXIT
status=0
check() {   # name, generation, pattern of the whole output
    printf 'VANTU []\nk: %s\nprint ["" length? k/p]\n' "$2" > "$script"
    out=$(timeout 60 "$vantu" -q -w "$script" 2>&1 | od -An -c | tr -d ' \n')
    if ! [[ "$out" =~ $3 ]]; then
        echo "FAILED: $1 gave $out"
        status=1
    fi
}
# od shows the line end as \r\n; the print adds " 64" and a line feed
check "DH" "dh-make-key/generate 512 2" '^[.+*]*\.[.+*]*\\r\\n64\\n$'
check "DSA" "dsa-make-key/generate 512" '^([.+*]*\*\\r\\n){2}64\\n$'
exit $status
