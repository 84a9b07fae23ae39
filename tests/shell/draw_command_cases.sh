#!/usr/bin/env bash
# Every draw command of the command list has its case in the command and shape switches, and
# the build stops naming one that has none: the draw sources are compiled (syntax only) with a
# copy of the list that holds one command more.
# Usage: draw_command_cases.sh <path of vantu>
set -u
BUILD=$(cd "$(dirname "$1")" && pwd)
SRC=$(cd "$(dirname "$0")/../.." && pwd)/src
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
CXX=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$BUILD/CMakeCache.txt" 2>/dev/null)
CXX=${CXX:-c++}
FLAGS="-std=gnu++20 -fsyntax-only -Wall -I$WORK -I$SRC -I$BUILD/generated $(pkg-config --cflags libagg freetype2 2>/dev/null)"

compile() {   # source file: messages to $WORK/err
    # shellcheck disable=SC2086
    "$CXX" $FLAGS "$SRC/draw/$1" 2>"$WORK/err"
}

for file in draw.cpp shape.cpp; do
    if ! compile "$file"; then
        echo "FAIL: $file does not compile with the list as it is:"; head -5 "$WORK/err"
        failures=$((failures + 1))
    fi
done

# bold, a word of the boot word list, as one more command
mkdir -p "$WORK/draw"
sed 's/^    X(VLINE, "vline")$/    X(VLINE, "vline") \\\n    X(BOLD, "bold")/' "$SRC/draw/draw.h" > "$WORK/draw/draw.h"
if ! grep -q 'X(BOLD, "bold")' "$WORK/draw/draw.h"; then
    echo "FAIL: the command list's last row was not found to add to"
    exit 1
fi
for file in draw.cpp shape.cpp; do
    if compile "$file"; then
        echo "FAIL: $file compiles with a command that has no case"
        failures=$((failures + 1))
    elif ! grep -q "DC_BOLD.*not handled in switch" "$WORK/err"; then
        echo "FAIL: $file stops, but not naming the command without a case:"; head -5 "$WORK/err"
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ] && echo "draw_command_cases: all passed"
exit $((failures > 0))
