#!/usr/bin/env bash
# Table mistakes that once passed silently stop the build, the image step or the start naming the
# row: an error id given twice in its category, an id inserted in the middle of a category (the
# codes after it move), a draw command spelled otherwise than its boot word, an effect row whose
# letters do not fit what its operation reads, scheme rows with a mistake, an effect word with no
# row. Each is made in a copy of its source; the generator runs on it and the file that checks it
# is compiled against the result (and linked into the program that checks it, for the last two).
# Usage: table_mistakes.sh <path of vantu>
set -u
BUILD=$(cd "$(dirname "$1")" && pwd)
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
SRC=$ROOT/src
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
CXX=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$BUILD/CMakeCache.txt" 2>/dev/null)
CXX=${CXX:-c++}
cat "$SRC"/boot/boot/*.vn >"$WORK/boot-joined.vn"   # the boot script's parts, joined as the build joins them

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
generate() {   # boot script: the headers in $WORK/gen/interp, messages to $WORK/err
    rm -rf "$WORK/gen" && mkdir -p "$WORK/gen/interp"
    "$BUILD/vantu_tables" "$1" "$WORK/gen/interp/boot_script_tables.h" \
        graphics="$SRC/boot/components/graphics.vn" varo="$SRC/boot/components/varo.vn" \
        draw="$SRC/boot/components/draw.vn" 2>"$WORK/err"
}
compile() {   # source, then include folders searched first; messages to $WORK/err
    local source=$1 includes=()
    shift
    for folder in "$@"; do includes+=("-I$folder"); done
    "$CXX" -std=gnu++20 -fsyntax-only "${includes[@]}" "-I$SRC" "-I$WORK/gen" \
        $(pkg-config --cflags libagg freetype2 2>/dev/null) "$source" 2>"$WORK/err"
}
. "$ROOT/tests/shell/lib/edit.sh"

# The sources as they are pass: the checks below fail for the edit alone.
generate "$WORK/boot-joined.vn" || fail "the boot script as it is: $(cat "$WORK/err")"
compile "$ROOT/tests/unit/test_fixed_numbers.cpp" || fail "the pinned codes fail as they are: $(head -3 "$WORK/err")"
compile "$SRC/draw/draw.cpp" || fail "draw.cpp fails as it is: $(head -3 "$WORK/err")"

# an error id twice in its category: the generator refuses it
edit 'text.replace("                timeout: \"Network timeout\"\n", "                timeout: \"Network timeout\"\n                timeout: \"Again\"\n", 1)' \
    "$WORK/boot-joined.vn" "$WORK/boot.vn" || exit 1
if generate "$WORK/boot.vn"; then
    fail "an error id given twice was accepted"
elif ! grep -q "the error id timeout stands twice in the category access" "$WORK/err"; then
    fail "the generator's message for an id given twice: $(cat "$WORK/err")"
fi

# an error id inserted before timeout: the pinned code stops the build naming it
edit 'text.replace("                timeout: \"Network timeout\"\n", "                slow: \"Slow\"\n                timeout: \"Network timeout\"\n", 1)' \
    "$WORK/boot-joined.vn" "$WORK/boot.vn" || exit 1
if ! generate "$WORK/boot.vn"; then
    fail "an inserted error id stopped the generator: $(cat "$WORK/err")"
elif compile "$ROOT/tests/unit/test_fixed_numbers.cpp"; then
    fail "an error id inserted mid-category moved the pinned codes unnoticed"
elif ! grep -q "ERR_TIMEOUT must keep the code 512" "$WORK/err"; then
    fail "the build stops, but not naming the moved code: $(head -5 "$WORK/err")"
fi

# a draw command spelled otherwise than its boot word
generate "$WORK/boot-joined.vn" || exit 1
mkdir -p "$WORK/copy/draw"
edit 'text.replace("X(VLINE, \"vline\")", "X(VLINE, \"vlin\")", 1)' "$SRC/draw/draw.h" "$WORK/copy/draw/draw.h" || exit 1
if compile "$SRC/draw/draw.cpp" "$WORK/copy"; then
    fail "a draw command spelled otherwise than its boot word compiles"
elif ! grep -q "draw command VLINE is not spelled as its boot word" "$WORK/err"; then
    fail "the build stops, but not naming the misspelled command: $(head -5 "$WORK/err")"
fi

# effect rows whose letters do not fit what their operations read: effect_ops.cpp stops naming
# the row (edit, then the line the build must print)
compile "$SRC/gui/effect_ops.cpp" || fail "effect_ops.cpp fails as it is: $(head -3 "$WORK/err")"
mkdir -p "$WORK/copy/gui"
while IFS='@' read -r what from to message; do
    edit "text.replace('$from', '$to', 1)" "$SRC/gui/effect_ops.cpp" "$WORK/copy/gui/effect_ops.cpp" || exit 1
    if LC_ALL=C compile "$WORK/copy/gui/effect_ops.cpp"; then   # the compiler's quotes in ASCII
        fail "an effect row with $what compiles"
    elif ! grep -qF "$message" "$WORK/err"; then
        fail "the build stops, but not naming the effect row with $what: $(grep -m3 error "$WORK/err")"
    fi
done <<'CASES'
a tuple where its operation reads an integer@(AMOUNT, "i"))@(AMOUNT, "t"))@effect row LUMA: its operation reads AMOUNT as an integer, which its letter does not give
a pair where its operation reads a color@(COLOR, "t"), (RADIUS@(COLOR, "p"), (RADIUS@effect row ROUND: its operation reads COLOR as a tuple, which its letter does not give
an optional argument its operation reads as always given@(DEGREES, "i!"))@(DEGREES, "i"))@effect row ROTATE: its operation reads DEGREES as always given, which its letter does not require (!)
an optional image its operation places@(IMAGE, "m!")) @(IMAGE, "m")) @effect row ADD: its operation reads IMAGE as always given, which its letter does not require (!)
two arguments' letters under one name@(SMOOTH, "wsmooth/")@(SMOOTH, "wsmooth/i")@effect row SHADOW: an argument's letters give other than one argument
more arguments than the walk matches@(KERNEL, "b!"),@(KERNEL, "b!"), (SPARE, "i"), (MORE, "i"),@effect row CONVOLVE: more arguments than the walk matches
an argument its operation reads left out@(OFFSET, "p"), (SIZE, "p"))@(OFFSET, "p"))@'SIZE' is not a member of '{anonymous}::FxRow_CROP'
CASES

# ---- scheme rows with a mistake: the image step stops naming the row. The file of the rows is
# copied and compiled as the build compiles it, and the image maker linked again with it; the
# copy as it is must pass first, so that the failure is the edit's alone (a handler the edit
# drops is then unused: that warning is the edit's too).
relink() {   # PROGRAM (vantu, vantu_image), FILE of src, its source: $WORK/relinked/PROGRAM built
    # with that source in place of the file, messages to $WORK/err; 2 when it does not build
    local flags=$BUILD/CMakeFiles/vantucore_base.dir/flags.make link=$BUILD/CMakeFiles/$1.dir/link.txt
    rm -rf "$WORK/relinked" && mkdir -p "$WORK/relinked/$(dirname "$2")"
    cp "$3" "$WORK/relinked/$2"
    # shellcheck disable=SC2046
    (cd "$BUILD" && "$CXX" $(sed -n 's/^CXX_FLAGS = //p; s/^CXX_DEFINES = //p; s/^CXX_INCLUDES = //p' "$flags") \
        -Wno-unused-function -iquote "$SRC/$(dirname "$2")" -c "$WORK/relinked/$2" -o "$WORK/relinked/edited.o") \
        2>"$WORK/err" || return 2
    (cd "$BUILD" && eval "$(sed "s| -o $1 | $WORK/relinked/edited.o -o $WORK/relinked/$1 |" "$link")") \
        2>"$WORK/err" || return 2
}
scheme_image() {   # FILE of src/ports, its source: the image step run with it, messages to $WORK/err
    relink vantu_image "ports/$1" "$2" || return 2
    env -u DISPLAY HOME="$WORK" timeout 120 "$WORK/relinked/vantu_image" "$WORK/relinked/out.cpp" \
        boot_script="$WORK/boot-joined.vn" >"$WORK/err" 2>&1
}
while IFS='|' read -r file label expression message; do
    scheme_image "$file" "$SRC/ports/$file"
    case $? in
    0) ;;
    2) fail "$file as it is does not build: $(head -5 "$WORK/err")"; continue ;;
    *) fail "the image step fails for $file as it is: $(head -5 "$WORK/err")"; continue ;;
    esac
    edit "$expression" "$SRC/ports/$file" "$WORK/$file" || exit 1
    scheme_image "$file" "$WORK/$file"
    case $? in
    0) fail "$label passed the image step" ;;
    2) fail "$label does not build: $(head -5 "$WORK/err")" ;;
    *) grep -qF "$message" "$WORK/err" || fail "$label stops the image step, but not naming the row: $(head -5 "$WORK/err")" ;;
    esac
done <<'CASES'
console_port.cpp|a scheme row without its handler|text.replace('{"console", sch_console,', '{"console", nullptr,', 1)|Scheme row console (ports/console_port.cpp row 0) has no handler
scheme.cpp|a refinement row reading another's slot|text.replace('{"seek", {OPEN_REF_SEEK,', '{"seek", {OPEN_REF_NEW,', 1)|Scheme row seek (the refinement table row 3) reads another refinement of a port native
CASES

# ---- an effect word of the boot words with no row in the effect table: the program stops at its
# start naming the word (the copy as it is must start first)
effect_start() {   # source of gui/effect_ops.cpp: the program built with it, started; messages to $WORK/err
    relink vantu gui/effect_ops.cpp "$1" || return 2
    env -u DISPLAY HOME="$WORK" timeout 120 "$WORK/relinked/vantu" -q --do quit >"$WORK/err" 2>&1
}
effect_start "$SRC/gui/effect_ops.cpp" || fail "the program with effect_ops.cpp as it is does not start: $(head -5 "$WORK/err")"
edit "__import__('re').sub(r'\n *ROW\(INVERT,[^\n]*', '', text, count=1)" "$SRC/gui/effect_ops.cpp" "$WORK/effect_ops.cpp" ||
    exit 1
effect_start "$WORK/effect_ops.cpp"
case $? in
0) fail "an effect word with no row started" ;;
2) fail "an effect table without the invert row does not build: $(head -5 "$WORK/err")" ;;
*) grep -qF "Effect table: the effect word invert has no row" "$WORK/err" ||
       fail "an effect word with no row stops the start, but not naming it: $(head -5 "$WORK/err")" ;;
esac

[ "$failures" -eq 0 ] && echo "table_mistakes: all passed"
exit $((failures > 0))
