#!/usr/bin/env bash
# The table generator follows its sources: action numbers follow the order of the action specs,
# face fields their order in the graphics component, and a component without an object the
# system reads stops the generator naming it. Runs the build's generator on edited copies and
# checks positions against those of the unedited sources: no number is pinned here.
# Usage: generated_positions.sh <path of vantu>
set -u
TABLES=$(dirname "$1")/vantu_tables
SRC=$(cd "$(dirname "$0")/../.." && pwd)/src/boot
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
cat "$SRC"/boot/*.vn >"$WORK/boot-joined.vn"   # the boot script's parts, joined as the build joins them

generate() {   # boot script, graphics component; writes the headers to $WORK/out, messages to $WORK/err
    rm -rf "$WORK/out" && mkdir "$WORK/out"
    "$TABLES" "$1" "$WORK/out/boot_script_tables.h" graphics="$2" varo="$SRC/components/varo.vn" 2>"$WORK/err"
}
has() {   # what, pattern of the generated headers
    if ! cat "$WORK"/out/*.h | grep -q -- "$2"; then
        echo "FAIL: $1: no '$2' in the generated headers"
        failures=$((failures + 1))
    fi
}
value() {   # name: its number in the generated headers
    cat "$WORK"/out/*.h | sed -n "s/^    $1 = \([0-9]*\),.*/\1/p"
}

# the positions of the unedited sources, which the edits below move
generate "$WORK/boot-joined.vn" "$SRC/components/graphics.vn" || { echo "FAIL: the sources as they are: $(cat "$WORK/err")"; exit 1; }
declare -A before
for name in A_MULTIPLY A_DIVIDE FACE_DATA FACE_EDGE FACE_ACTION BW_VARO_TIME BW_DRAW_REFLECT; do
    before[$name]=$(value $name)
    [ -n "${before[$name]}" ] || { echo "FAIL: no $name in the generated headers"; exit 1; }
done
moved() {   # what, name, how far it moved from its unedited position
    local now
    now=$(value "$2")
    if [ "$now" != "$((before[$2] + $3))" ]; then
        echo "FAIL: $1: $2 is '$now', not ${before[$2]} + $3"
        failures=$((failures + 1))
    fi
}

# multiply and divide swapped: their numbers and words follow the specs
/usr/bin/python3 - "$WORK/boot-joined.vn" "$WORK/boot.vn" <<'PY'
import sys
text = open(sys.argv[1]).read()
m, d = text.index("    multiply: action ["), text.index("    divide: action [")
r = text.index("    remainder: action [")
open(sys.argv[2], "w").write(text[:m] + text[d:r] + text[m:d] + text[r:])
PY
generate "$WORK/boot.vn" "$SRC/components/graphics.vn" || { echo "FAIL: swapped specs: $(cat "$WORK/err")"; failures=$((failures + 1)); }
moved "swapped specs" A_DIVIDE $((before[A_MULTIPLY] - before[A_DIVIDE]))
moved "swapped specs" A_MULTIPLY $((before[A_DIVIDE] - before[A_MULTIPLY]))
sed -n '/boot_action_names/,/};/p' "$WORK/out/boot_actions.h" | sed -n "$((before[A_MULTIPLY] + 2)),$((before[A_DIVIDE] + 2))p" | tr -d ' \n' >"$WORK/names"
[ "$(cat "$WORK/names")" = '"divide","multiply",' ] || { echo "FAIL: action words $(cat "$WORK/names")"; failures=$((failures + 1)); }

# a field added to the face: the ones after it move, and the check table names it
sed 's/^    data: none$/    data: none\n    note: none/' "$SRC/components/graphics.vn" >"$WORK/graphics.vn"
generate "$WORK/boot-joined.vn" "$WORK/graphics.vn" || { echo "FAIL: new field: $(cat "$WORK/err")"; failures=$((failures + 1)); }
has "new field" "FACE_NOTE = $((before[FACE_DATA] + 1)),"
moved "new field" FACE_DATA 0
moved "new field" FACE_EDGE 1
moved "new field" FACE_ACTION 1
has "new field" '"data", "note", "edge",'

# the face prototype missing from the component
sed 's/^face: system\/standard\/face: make object! \[/face: make object! [/' "$SRC/components/graphics.vn" >"$WORK/graphics.vn"
if generate "$WORK/boot-joined.vn" "$WORK/graphics.vn"; then
    echo "FAIL: a component without the face object was accepted"
    failures=$((failures + 1))
elif ! grep -q "the component graphics makes no object system/standard/face" "$WORK/err"; then
    echo "FAIL: the generator's message: $(cat "$WORK/err")"
    failures=$((failures + 1))
fi

# a word added to a section: a word met again keeps its section's name, only its number moves
sed 's/^    alpha rgb noinstall/    sparkle alpha rgb noinstall/' "$WORK/boot-joined.vn" >"$WORK/boot.vn"
generate "$WORK/boot.vn" "$SRC/components/graphics.vn" || { echo "FAIL: added word: $(cat "$WORK/err")"; failures=$((failures + 1)); }
has "added word" "BW_SPARKLE = "
moved "added word" BW_VARO_TIME 1
moved "added word" BW_DRAW_REFLECT 1

# a word twice in one section stops the generator naming it
sed 's/^    alpha rgb noinstall/    alpha alpha rgb noinstall/' "$WORK/boot-joined.vn" >"$WORK/boot.vn"
if generate "$WORK/boot.vn" "$SRC/components/graphics.vn"; then
    echo "FAIL: a boot word twice in one section was accepted"
    failures=$((failures + 1))
elif ! grep -q "the boot word alpha stands twice in one section" "$WORK/err"; then
    echo "FAIL: the generator's message for a repeated word: $(cat "$WORK/err")"
    failures=$((failures + 1))
fi

[ $failures = 0 ] && echo "all generated position cases passed"
exit $((failures > 0))
