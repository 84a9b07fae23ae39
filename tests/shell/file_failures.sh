#!/usr/bin/env bash
# Failures of the file system are reported, never taken for success: a directory that cannot
# be read to its end, a current directory that was removed. A part of a file is read without
# reading the rest of it.
# Usage: file_failures.sh <path of vantu>
set -u
VANTU=$(realpath "$1")
FAULTS_SOURCE=$(realpath "$(dirname "$0")/../lib/file_faults.c")
WORK=$(mktemp -d)
GONE_NAME=vantu-removed-cwd-$$
trap 'rm -rf "$WORK" "/$GONE_NAME"' EXIT
export HOME=$WORK
unset DISPLAY
# the sanitizer runtime need not be first when the fault library is preloaded
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
cd "$WORK"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cc -shared -fPIC -o "$WORK/faults.so" "$FAULTS_SOURCE" -ldl || { echo "FAIL: the fault library does not build"; exit 1; }

run() { timeout 60 "$VANTU" -q -w -v -s --do "$1" </dev/null 2>&1; }
ID='id: func [b] [either error? set/any (quote r:) try b [r: disarm r r/id] ["ran"]]'

# ---- a directory read that fails part way raises read-error ----
mkdir listed
for name in a b c d e f; do : >"listed/$name"; done
out=$(run "print length? read %listed/")
[ "$out" = 6 ] || fail "a whole listing gave [$out], wanted 6"
out=$(VANTU_FAULT_READDIR_AFTER=3 LD_PRELOAD=$WORK/faults.so run "$ID print id [read %listed/]")
[ "$out" = read-error ] || fail "a listing that fails after 3 entries gave [$out], wanted read-error"
out=$(VANTU_FAULT_READDIR_AFTER=3 LD_PRELOAD=$WORK/faults.so run "$ID print id [open %listed/]")
[ "$out" = read-error ] || fail "opening a directory whose listing fails gave [$out], wanted read-error"

# ---- a removed current directory: relative paths raise, absolute ones still work ----
mkdir gone
echo "kept" >kept.txt
out=$(cd gone && rmdir "$WORK/gone" && run "$ID
    print id [write %$GONE_NAME {x}]
    print id [read %./]
    print id [delete %$GONE_NAME]
    print id [make-dir %$GONE_NAME/]
    print id [read %//$GONE_NAME]
    print read %$WORK/kept.txt")
want="invalid-path
invalid-path
invalid-path
invalid-path
invalid-path
kept"
[ "$out" = "$want" ] || fail "in a removed directory: [$out], wanted [$want]"
[ ! -e "/$GONE_NAME" ] || fail "a write in a removed directory made /$GONE_NAME"

# ---- a part of a file: only what is returned is read ----
# 3 GB, sparse: more than one string can hold, so reading it whole fails
printf 'one\r\ntwo\nthree\n' >big.txt
truncate -s 3G big.txt
out=$(run "print mold read/binary/part %big.txt 5
    print mold read/part %big.txt 5
    print mold read/part/skip %big.txt 4 5
    print mold read/lines/part %big.txt 2
    print mold read/part/with %big.txt 4 {^M^/}
    print mold read/part %big.txt 0")
want='#{6F6E650D0A}
"one^/t"
"two^/"
["one" "two"]
"one^/"
""'
[ "$out" = "$want" ] || fail "parts of a 3 GB file: [$out], wanted [$want]"

[ "$failures" = 0 ] || exit 1
echo "ok"
