#!/usr/bin/env bash
# Reading the clipboard when the display is opened past the descriptors a select() set holds
# (more than 1,100 files open first): the answer of another client's selection arrives.
# Usage: gui_clipboard_descriptors.sh <path of vantu>
set -u
VANTU=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
XVFB=$HERE/../scripts/gui/xvfb.sh
WORK=$(mktemp -d)
OWNER=
trap '[ -n "$OWNER" ] && kill "$OWNER" 2>/dev/null; bash "$XVFB" stop "$WORK/x"; rm -rf "$WORK"' EXIT
export HOME=$WORK
for tool in Xvfb xclip; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup-deps.sh installs it)"; exit 1; }
done
if ! ulimit -n 4096 2>/dev/null; then
    echo "FAIL: the descriptor limit cannot be raised to 4096 (hard limit $(ulimit -Hn))"
    exit 1
fi
bash "$XVFB" start "$WORK/x" >/dev/null || exit 1
DISPLAY=$(cat "$WORK/x/display"); export DISPLAY
# xclip owns the selection until it has served two requests: ours to see it own it, then
# the program's.
printf 'owned elsewhere' | timeout 60 xclip -i -selection primary -loops 2 -quiet >/dev/null 2>&1 &
OWNER=$!
got=
for _ in $(seq 100); do
    got=$(timeout 3 xclip -o -selection primary 2>/dev/null) && [ -n "$got" ] && break
    sleep 0.1
done
[ "$got" = 'owned elsewhere' ] || { echo "FAIL: xclip did not take the selection: [$got]"; exit 1; }
cd "$WORK" || exit 1
out=$(timeout 60 "$VANTU" -q -w -v -s --do '
    write %x.txt "x"
    held: copy []
    loop 1100 [append held open/read/direct %x.txt]
    print mold read clipboard://' 2>&1 </dev/null)
status=$?
if [ $status != 0 ] || [ "$out" != '"owned elsewhere"' ]; then
    echo "FAIL: status $status: $out"
    exit 1
fi
echo "clipboard past a set's size: passed"
