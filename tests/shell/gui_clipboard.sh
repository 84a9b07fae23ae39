#!/usr/bin/env bash
# The clipboard between this program and another X client (xclip) on a private Xvfb, both
# ways, as UTF-8 and as STRING; cut buffer 0 when nobody owns the selection; and a console run
# with no display, where reading gives "" and writing does nothing.
# Usage: gui_clipboard.sh <path of vantu>
set -u
VANTU=$1
HERE=$(cd "$(dirname "$0")" && pwd)
XVFB=$HERE/../scripts/gui/xvfb.sh
WORK=$(mktemp -d)
trap 'bash "$XVFB" stop "$WORK/x"; rm -rf "$WORK"' EXIT
export HOME=$WORK
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for tool in Xvfb xclip; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup-deps.sh installs it)"; exit 1; }
done

out=$(env -u DISPLAY timeout 20 "$VANTU" -q -w -v --do 'print mold read clipboard:// write clipboard:// "x" print mold read clipboard://' 2>&1)
[[ $out == $'""\n""' ]] || fail "without a display: $out"

bash "$XVFB" start "$WORK/x" >/dev/null || exit 1
DISPLAY=$(cat "$WORK/x/display"); export DISPLAY
vantu() { timeout 20 "$VANTU" -q -w -v --do "$1" 2>&1; }

# Ours to xclip: the program owns the selection while it waits (and serves requests meanwhile).
vantu 'write clipboard:// to string! #{636166E920310A} wait 3' >"$WORK/owner.log" &
owner=$!
got=""
for _ in $(seq 30); do
    sleep 0.1
    got=$(timeout 3 xclip -o -selection primary 2>/dev/null | od -An -tx1 | tr -d ' \n') && [[ -n $got ]] && break
done
[[ $got == 636166c3a920310a ]] || fail "xclip read as UTF-8: $got"
got=$(timeout 3 xclip -o -selection primary -target STRING | od -An -tx1 | tr -d ' \n')
[[ $got == 636166e920310a ]] || fail "xclip read as STRING: $got"
got=$(timeout 3 xclip -o -selection primary -target TARGETS | tr '\n' ' ')
[[ $got == *UTF8_STRING* && $got == *STRING* && $got == *TARGETS* ]] || fail "targets: $got"
wait $owner
[[ -z $(cat "$WORK/owner.log") ]] || fail "owner printed: $(cat "$WORK/owner.log")"

# Nobody owns the selection now: the cut buffer that the write filled.
out=$(vantu 'print mold to binary! read clipboard://')
[[ $out == '#{636166E920310A}' ]] || fail "cut buffer: $out"

# xclip's to ours, given as UTF-8; characters beyond Latin-1 become "?".
printf 'gr\xc3\xbc\xc3\x9f \xe2\x82\xac' | timeout 10 xclip -i -selection primary
out=$(vantu 'print mold to binary! read clipboard://')
[[ $out == '#{6772FCDF203F}' ]] || fail "xclip to us: $out"

# Values that are not strings are ignored; a string from its index on.
out=$(vantu 'write clipboard:// 42 p: open clipboard:// insert p next "xabc" print mold copy p close p')
[[ $out == '"abc"' ]] || fail "insert and copy: $out"

if ((failures)); then echo "$failures failed"; exit 1; fi
echo "clipboard: all passed"
