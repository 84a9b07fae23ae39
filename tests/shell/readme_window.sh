#!/usr/bin/env bash
# The README's window example runs as it says under a private X server: a name typed into its
# field and a click on Greet print what the README shows, and the click closes the window.
# Usage: readme_window.sh <path of vantu>
set -u
VANTU=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
README=$(cd "$(dirname "$0")/../.." && pwd)/README.md
source "$(dirname "$0")/lib/xinput.sh"
section() { awk '/^## A window$/{on=1} /^## /&&!/^## A window$/{on=0} on' "$README"; }
section | awk '$0 == "    VANTU [Title: \"Greeter\"]" {on=1} on && /^    \$ /{exit} on {sub(/^    /, ""); print}' |
    sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' >"$WORK/greeter.vn"
command=$(section | sed -n 's/^    \$ //p')
section | awk -v cmd="    \$ $command" '$0 == cmd {on=1; next} on && /^$/{exit} on {sub(/^    /, ""); print}' >"$WORK/want"
[[ -s $WORK/want && $command == "build/vantu -q -w -v greeter.vn" ]] && grep -q '^VANTU \[' "$WORK/greeter.vn" || {
    echo "FAIL: no window example in the README"; exit 1; }
x_start
(cd "$WORK" && exec timeout 60 "$VANTU" -q -w -v greeter.vn </dev/null >"$WORK/got" 2>&1) &
prog=$!
win=$(x_window '^VANTU - Greeter$' 60) || { fail "no window"; cat "$WORK/got"; x_done "the README's window"; }
# the layout's default places: the field below the text, the button below the field
x_click "$win" 60 62
x_type "Ann"
x_click "$win" 70 94
x_wait "$prog" 20
[[ $STATUS == 0 ]] || fail "status $STATUS: Greet did not close the window"
diff -u "$WORK/want" "$WORK/got" || fail "the example printed otherwise"
x_done "the README's window"
