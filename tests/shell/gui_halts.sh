#!/usr/bin/env bash
# Varo's configuration halts, which no try catches, each with its own text: a display that cannot
# be opened (said on a line of its own, and nothing more), bad window options, a bad screen pane.
# Usage: gui_halts.sh <path of vantu>
set -u
VANTU=$1
export HOME=$(mktemp -d)
trap 'rm -rf "$HOME"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# expect CODE LINES...: the run's output begins with the lines, and the run does not go on.
expect() {
    local code=$1; shift
    local out
    out=$(env -u DISPLAY timeout 20 "$VANTU" -q -w -v --do "$code print {went on}" 2>&1)
    local want
    want=$(printf '%s\n' "$@")
    [[ $out == "$want"* ]] || fail "$code: $out"
    [[ $out != *"went on"* ]] || fail "$code did not halt: $out"
}
face='make system/standard/face [size: 10x10 options: OPTIONS]'
# No display: its line alone, for a face and for a script's layout alike.
for code in "try [vidu ${face/OPTIONS/none}]" 'vidu layout [button "x"]'; do
    out=$(env -u DISPLAY timeout 20 "$VANTU" -q -w -v --do "$code print {went on}" 2>&1)
    [[ $out == "Cannot open the X display" ]] || fail "$code without a display: $out"
done
expect "try [vidu ${face/OPTIONS/[foo]}]" "** User Error: Bad option value"
expect "try [vidu ${face/OPTIONS/[resize 3]}]" "** User Error: Bad option value"
expect "try [vidu ${face/OPTIONS/[min-size]}]" "** User Error: Bad min-size option"
expect "try [vidu ${face/OPTIONS/[min-size 3]}]" "** User Error: Bad min-size option"
expect "try [vidu ${face/OPTIONS/[parent]}]" "** User Error: Bad parent option"
expect "try [vidu ${face/OPTIONS/[parent 3]}]" "** User Error: Bad parent value"
expect "system/vidu/screen-face/pane: 5 try [show system/vidu/screen-face]" "** User Error: Main face pane not a block!"
expect "append system/vidu/screen-face/pane 5 try [show system/vidu/screen-face]" "** User Error: Bad face in screen pane!"
# Script misuse is an ordinary error.
out=$(env -u DISPLAY timeout 20 "$VANTU" -q -w -v --do 'print [error? try [show make object! [a: 1]] error? try [hide 5x5]]' 2>&1)
[[ $out == "true true" ]] || fail "show of a non-face: $out"
if ((failures)); then exit 1; fi
echo "halts: all passed"
