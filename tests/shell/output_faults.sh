#!/usr/bin/env bash
# Writes that fail: console output into a full device, standard output closed by its reader,
# a file past the file-size limit. The failure is reported (an error, a message on standard
# error, a failing status) and the ports that hold buffered data still reach their files.
# Usage: output_faults.sh <path of vantu>
set -u
VANTU=$(realpath "$1")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK
unset DISPLAY
cd "$WORK"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

script() { printf 'VANTU []\n%s\n' "$2" >"$WORK/$1.vn"; }

# ---- console output into a full device: an error the script sees, a failing run ----
for line in 'print "hello"' 'prin "hello"' 'probe "hello"'; do
    script full "$line"
    timeout 30 "$VANTU" -q -w -s full.vn </dev/null >/dev/full 2>err.txt
    status=$?
    [ "$status" != 0 ] || fail "$line into /dev/full left with status 0"
    grep -q "Writing to port output" err.txt || fail "$line into /dev/full: no report on standard error: [$(cat err.txt)]"
done
script caught '
failed: func [code /local r] [
    either error? set/any first [r] try code [r: disarm r mold reduce [r/id r/arg1]] ["ran"]
]
write %caught.txt failed [print "hello"]
write/append %caught.txt failed [insert system/ports/output "hello"]'
timeout 30 "$VANTU" -q -w -s caught.vn </dev/null >/dev/full 2>err.txt
[ "$(cat caught.txt 2>/dev/null)" = "[write-error %output][write-error %output]" ] ||
    fail "a failed console write is caught as: [$(cat caught.txt 2>/dev/null)], wanted [write-error %output][write-error %output]"

# ---- standard output closed by its reader: the run ends as on SIGTERM, ports flushed ----
script closed '
log: open/new/write %log.txt
insert log "kept line^/"
wait 0.3
print "first"
print "second"'
rm -f log.txt
timeout 30 "$VANTU" -q -w -s closed.vn </dev/null 2>err.txt | head -c 0
status=${PIPESTATUS[0]}
[ "$status" = 50 ] || fail "a closed standard output left with status $status, wanted 50"
[ "$(cat log.txt 2>/dev/null)" = "kept line" ] || fail "a closed standard output lost the buffered log: [$(cat log.txt 2>/dev/null)]"
grep -q "VANTU terminated" err.txt || fail "a closed standard output: [$(cat err.txt)] on standard error"

# ---- a file past the file-size limit: a write-error to catch, the log still written ----
script limit '
log: open/new/write %log.txt
insert log "kept line^/"
print either error? set/any first [r] try [write %big.bin head insert/dup make binary! 10 #{00} 5000] [
    r: disarm r r/id
] ["written"]'
rm -f log.txt
out=$( (ulimit -f 2; timeout 30 "$VANTU" -q -w -s limit.vn </dev/null 2>&1) )
status=$?
[ "$status" = 0 ] && [ "$out" = write-error ] || fail "past the file-size limit: status $status, output [$out]"
[ "$(cat log.txt 2>/dev/null)" = "kept line" ] || fail "past the file-size limit the buffered log was lost: [$(cat log.txt 2>/dev/null)]"

# ---- a whole-file write that fails leaves the old file whole and nothing beside it ----
mkdir -p saves
printf 'old contents\n' >saves/kept.txt
chmod 640 saves/kept.txt
printf 'old target\n' >saves/target.txt
ln -s target.txt saves/link.txt
script saving '
big: head insert/dup make binary! 10 #{00} 5000
foreach [name code] [
    "save" [save %saves/kept.txt big]
    "write" [write %saves/kept.txt big]
    "link" [write %saves/link.txt big]
    "device" [write %/dev/full "x"]
] [
    print [name either error? set/any first [r] try code [r: disarm r r/id] ["written"]]
]'
out=$( (ulimit -f 2; timeout 30 "$VANTU" -q -w -s saving.vn </dev/null 2>&1) )
[ "$out" = "save write-error
write write-error
link write-error
device write-error" ] || fail "whole-file writes past the limit gave [$out]"
[ "$(cat saves/kept.txt)" = "old contents" ] || fail "a failed save replaced the old file: [$(head -c 40 saves/kept.txt)]"
[ "$(cat saves/target.txt)" = "old target" ] || fail "a failed write through a link replaced its target"
[ "$(ls -A saves | tr '\n' ' ')" = "kept.txt link.txt target.txt " ] || fail "a failed save left [$(ls -A saves | tr '\n' ' ')]"
# Written whole: the new content, the old mode, the link still a link to its replaced target.
script saved '
save %saves/kept.txt "new"
write %saves/link.txt "through the link"
write %saves/fresh.txt "fresh"
write/append %saves/fresh.txt " and more"'
timeout 30 "$VANTU" -q -w -s saved.vn </dev/null >out.txt 2>&1 || fail "saving whole files failed: $(cat out.txt)"
[ "$(cat saves/kept.txt)" = '"new"' ] || fail "save wrote [$(cat saves/kept.txt)]"
[ "$(stat -c %a saves/kept.txt)" = 640 ] || fail "the saved file has mode $(stat -c %a saves/kept.txt), wanted the old 640"
[ -L saves/link.txt ] && [ "$(cat saves/target.txt)" = "through the link" ] || fail "a write through a link did not replace its target"
[ "$(cat saves/fresh.txt)" = "fresh and more" ] || fail "write then write/append gave [$(cat saves/fresh.txt)]"
[ "$(ls -A saves | tr '\n' ' ')" = "fresh.txt kept.txt link.txt target.txt " ] || fail "saving left [$(ls -A saves | tr '\n' ' ')]"

# ---- a standard output left non-blocking by whoever made it: the text waits, whole ----
got=$(/usr/bin/python3 - "$VANTU" <<'PY'
import fcntl, os, subprocess, sys, time
r, w = os.pipe()
fcntl.fcntl(w, fcntl.F_SETFL, fcntl.fcntl(w, fcntl.F_GETFL) | os.O_NONBLOCK)
p = subprocess.Popen([sys.argv[1], "-q", "-w", "--do", 'loop 20000 [print "0123456789012345678901234567890123456789"]'],
                     stdout=w, stdin=subprocess.DEVNULL)
os.close(w)
time.sleep(0.3)   # the pipe fills before anything is read
data = b""
while True:
    b = os.read(r, 65536)
    if not b:
        break
    data += b
print(p.wait(timeout=30), len(data))
PY
)
[ "$got" = "0 820000" ] || fail "printing into a non-blocking pipe: status and bytes [$got], wanted [0 820000]"

if [ $failures -gt 0 ]; then echo "$failures failures"; exit 1; fi
echo "output faults: all passed"
