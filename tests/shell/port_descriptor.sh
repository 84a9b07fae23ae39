#!/usr/bin/env bash
# A port's descriptor is out of a script's reach: under a policy that lets the script write
# only in its box, a file port whose state is rewritten to name standard output still writes
# to its own file and closes its own descriptor, and a state grafted onto another port
# leaves that port not open, with the exact message.
# Usage: port_descriptor.sh <path of vantu>
set -u
VANTU=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home
mkdir -p "$HOME" "$WORK/box"
unset DISPLAY
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cd "$WORK" || exit 1
cat > escape.vn <<SCRIPT
VANTU []
secure [net throw library throw shell throw file [allow read throw write] %$WORK/box/ allow]
p: open/direct/write %box/own.txt
poke p/state/misc 1 1
write-io p "LEAK-WRITE" 10
insert p "LEAK-INSERT"
close p
print "stdout still open"
q: make port! %box/other.txt
q/state: p/state
q/state/flags: p/state/flags or 512
grafted: "LEAK-GRAFT"
write-io q grafted 10
print "after"
SCRIPT
# -s: the script's own policy reads everywhere, more than the default policy lets it
"$VANTU" -q -w -s escape.vn > out 2> err < /dev/null
status=$?
[ "$status" = 1 ] || fail "status $status, wanted 1"
if grep -q LEAK out err; then fail "bytes reached a descriptor the port never opened: $(cat out err)"; fi
[ "$(cat box/own.txt 2>/dev/null)" = "LEAK-WRITELEAK-INSERT" ] || fail "own.txt holds [$(cat box/own.txt 2>/dev/null)]"
[ ! -e box/other.txt ] || fail "other.txt was made"
wanted='stdout still open
** Access Error: port file://other.txt not open
** Near: write-io q grafted 10
print'
[ "$(cat out)" = "$wanted" ] || fail "stdout [$(cat out)], wanted [$wanted]"
[ ! -s err ] || fail "stderr [$(cat err)]"

if [ "$failures" -gt 0 ]; then exit 1; fi
echo "port descriptor checks passed"
