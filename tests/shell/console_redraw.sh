#!/usr/bin/env bash
# What the line editor draws in a real terminal (a tmux pane) is the line it holds: beside a
# mark of no width, and for a line taller than the terminal, whose rows off the screen come
# back when the cursor goes there.
# Usage: console_redraw.sh <path of vantu>
set -u
VANTU=$(realpath "$1")
WORK=$(mktemp -d)
source "$(cd "$(dirname "$0")" && pwd)/lib/console_pane.sh"
cd "$WORK"
failures=0
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }

# start COLUMNS ROWS: a console in a fresh pane of that size, waiting for its prompt
start() { console_start "$1" "$2" C.UTF-8 -s; }
# line_is TEXT: the pane's last prompt line is exactly that
line_is() {
    for _ in $(seq 150); do [ "$(screen | grep '^>>' | tail -1)" = "$1" ] && return 0; sleep 0.1; done
    return 1
}

# ---- a combining mark is drawn in its character's cell: editing beside it draws that again ----
mark=$'\xcc\x81'   # U+0301, combining acute
while IFS='|' read -r typed moves shown; do
    start 100 30 || fail "no prompt: $(screen)"
    keys -l "${typed//M/$mark}"
    keys $moves
    line_is ">> ${shown//M/$mark}" || fail "$typed then $moves: $(screen | grep '^>>' | tail -1 | od -c)"
    keys Enter
    wait_for $'\n'"$(printf '%s' "${shown//M/$mark}" | sed 's/^print "//; s/"$//')"$'\n' ||
        fail "$typed then $moves ran another line: $(screen)"
done <<'CASES'
print "eMx"|Left Left BSpace|print "ex"
print "eMx"|Left Left Left DC|print "ex"
print "eM"|Left Left x|print "exM"
CASES

# ---- a recalled line taller than the terminal: Home brings back the prompt and the line's start ----
start 40 12 || fail "no prompt: $(screen)"
long=$(printf 'a%.0s' $(seq 560))
keys "print length? \"$long\"" Enter
wait_for $'\n560\n' || fail "the long line did not run: $(screen)"
keys 'print 1' Up Home 'print 7 '
for _ in $(seq 150); do [ "$(screen | head -1)" = '>> print 7 print length? "aaaaaaaaaaaaaa' ] && break; sleep 0.1; done
[ "$(screen | head -1)" = '>> print 7 print length? "aaaaaaaaaaaaaa' ] ||
    fail "after Home the top row is not the prompt and the line's start:
$(screen)"
# End goes back down: the line's last row is drawn whole where it belongs
tail_row="$(printf 'a%.0s' $(seq $(((3 + 23 + 560) % 40))))\""
keys End
for _ in $(seq 150); do [ "$(screen | tail -1)" = "$tail_row" ] && break; sleep 0.1; done
[ "$(screen | tail -1)" = "$tail_row" ] || fail "after End the last row is not the line's end:
$(screen)"
keys Enter
wait_for $'\n7\n560\n' || fail "the line edited is not the line run: $(screen)"

exit $failures
