#!/usr/bin/env bash
# The font libraries are loaded when text is first drawn, not at start-up: a run that draws no
# text maps neither FreeType nor fontconfig, and drawing text by a font's file or by its name
# loads them and inks the image.
# Usage: startup_libraries.sh <path of vantu>
set -u
VANTU=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK
unset DISPLAY
failures=0
FONT=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf

check() {   # what, expression, wanted output
    local out
    out=$(timeout 30 "$VANTU" -q -w -v -s --do "$2" </dev/null 2>&1)
    if [ "$out" != "$3" ]; then
        echo "FAIL: $1: got [$out], wanted [$3]"
        failures=$((failures + 1))
    fi
}

MAPPED='mapped?: func [name] [either find read %/proc/self/maps name ["yes"] ["no"]]'
INKED='inked?: func [i] [repeat k length? i [if 0.0.0.0 <> pick i k [return "inked"]] "blank"]'
check "start-up" "$MAPPED print [mapped? {libfreetype} mapped? {libfontconfig}]" "no no"
check "a font by its file" \
    "$MAPPED $INKED f: make object! [name: {$FONT} style: none size: 12]
     i: draw 40x30 [font f text 4x4 {H}] print [inked? i mapped? {libfreetype}]" "inked yes"
check "a font by its name" \
    "$MAPPED $INKED f: make object! [name: {DejaVu Sans} style: none size: 12]
     i: draw 40x30 [font f text 4x4 {H}] print [inked? i mapped? {libfreetype} mapped? {libfontconfig}]" "inked yes yes"

[ "$failures" = 0 ] || exit 1
echo "startup_libraries: all passed"
