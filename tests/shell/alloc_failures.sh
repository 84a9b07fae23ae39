#!/bin/bash
# A script's run with one allocation made to fail, for every allocation it makes in turn: each
# run ends with a caught no-memory or with success, never an internal error, a crash or an
# unwind past the top level, and a file being written is either the old one or the new one
# whole, with nothing left beside it.
# Usage: alloc_failures.sh <path of vantu>
set -u
VANTU=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
here=$(cd "$(dirname "$0")" && pwd)
# Callbacks run through the tests' own library, built beside the program.
export VANTU_TESTLIB=${VANTU_TESTLIB:-$(dirname "$VANTU")/libvantu_testlib.so}
[ -f "$VANTU_TESTLIB" ] || { echo "FAIL: no test library at $VANTU_TESTLIB"; exit 1; }
cc -shared -fPIC -O2 -o "$WORK/fail_alloc.so" "$here/lib/fail_alloc.c" || { echo "FAIL: cannot build the preload"; exit 1; }

cat > "$WORK/body.vn" <<'SCRIPT'
VANTU []
; OpenSSL and its legacy provider start, and the system loader opens the test library, before
; the failures begin: a failure inside those is theirs, reported as they report it.
checksum/method #{00} 'sha1
close open [scheme: 'crypt direction: 'encrypt algorithm: 'blowfish key: #{0102030405060708}]
lib: make library! to-file get-env "VANTU_TESTLIB"
write %keep.txt "old"
get-env "VANTU_FAIL_ARM"
either error? set/any 'r try [
    b: copy [] repeat i 300 [append b reduce [i form i to-binary form i]]
    s: mold b t: load s
    write %keep.txt s
    x: read %keep.txt
    write/append %log.txt "more"
    p: open [scheme: 'crypt direction: 'encrypt algorithm: 'rijndael key: #{000102030405060708090A0B0C0D0E0F}]
    insert p to-binary x update p y: copy p close p
    z: compress to-binary x decompress z
    checksum/method to-binary x 'sha1
    parse x [some [thru "1"]]
    sort copy b
    o: make object! [a: 1 f: func [v] [v + a]] o/f 2
    h: make hash! b select h 10
    rejoin ["a" 1 #{02} [3]]
    big: head insert/dup copy "" "abcdefgh" 2000
    replace/all big "cd" "XYZ" uppercase big find big "XYZ"
    blk: head insert/dup copy [] [1 "two" #{03} 4.5] 500
    unique blk sort/skip copy blk 4 mold/all blk
    to-block mold blk
    d: now d + 10 form d
    enbase/base to-binary big 64 debase enbase to-binary big
    dir: %sub/ make-dir dir write dir/a.txt big read dir delete dir/a.txt delete dir
    q: open [scheme: 'crypt direction: 'decrypt algorithm: 'blowfish key: #{0102030405060708}]
    insert q head insert/dup copy #{} #{0001020304050607} 100 update q copy q close q
    c: open [scheme: 'checksum algorithm: 'md5] insert c big update c copy c close c
    call-int: make routine! [f [callback [int int return: [int]]] a [int] return: [int]] lib "call_int"
    call-int func [x y] [form reduce [x y] x + y] 3
    free lib
    i: make image! 20x20 i/1: 255.0.0 to-binary i
    trim/lines "  a  b  " split-path %a/b/c.txt
    'done
] [r: disarm r print ["error" r/code]] [print r]
SCRIPT

# The allocations the run makes once armed.
mkdir "$WORK/count"
cp "$WORK/body.vn" "$WORK/count/"
(cd "$WORK/count" && VANTU_FAIL_COUNT="$WORK/total" LD_PRELOAD="$WORK/fail_alloc.so" timeout 60 "$VANTU" -q -w -v -s body.vn) >"$WORK/first" 2>&1
total=$(cat "$WORK/total" 2>/dev/null || echo 0)
if [ "$(cat "$WORK/first")" != done ] || [ "$total" -lt 100 ]; then
    echo "FAIL: the run without failures gave $(cat "$WORK/first") after $total allocations"
    exit 1
fi
expected=$(cat "$WORK/count/keep.txt")

one() {   # n: prints a line for a run that ended badly
    local d="$WORK/run$1" out rc listing kept
    mkdir "$d"
    cp "$WORK/body.vn" "$d/"
    out=$(cd "$d" && VANTU_FAIL_AT=$1 LD_PRELOAD="$WORK/fail_alloc.so" timeout 60 "$VANTU" -q -w -v -s body.vn 2>&1)
    rc=$?
    case "$out" in
    done | "error 316") [ $rc -eq 0 ] || echo "allocation $1: exit $rc after: $out" ;;
    *) echo "allocation $1: exit $rc: $(echo "$out" | head -3 | tr '\n' '|')" ;;
    esac
    kept=$(cat "$d/keep.txt")
    [ "$kept" = old ] || [ "$kept" = "$expected" ] || echo "allocation $1: keep.txt is neither the old nor the new text"
    listing=$(cd "$d" && ls -A . sub 2>/dev/null | grep -v -x -e body.vn -e keep.txt -e log.txt -e sub -e a.txt -e '' -e '.:' -e 'sub:')
    [ -z "$listing" ] || echo "allocation $1: left behind: $listing"
    rm -rf "$d"
}
export -f one
export WORK VANTU expected
seq 1 "$total" | xargs -P4 -I{} bash -c 'one {}' >"$WORK/bad"
if [ -s "$WORK/bad" ]; then
    echo "FAIL: $(wc -l <"$WORK/bad") of $total allocations:"
    sort -t' ' -k2 -n "$WORK/bad" | head -20
    exit 1
fi
echo "all $total allocations"
