#!/usr/bin/env bash
# `make install` puts the program in PREFIX/bin, and the installed program runs on its own:
# the boot script and components are inside it, nothing is read from the source or build tree.
# Usage: install_prefix.sh <path of vantu>
set -u
BUILD=$(cd "$(dirname "$1")" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/prefix" "$WORK/home" "$WORK/elsewhere"

if ! cmake --install "$BUILD" --prefix "$WORK/prefix" >"$WORK/log" 2>&1; then
    echo "FAIL: cmake --install: $(cat "$WORK/log")"
    exit 1
fi
[ -x "$WORK/prefix/bin/vantu" ] || { echo "FAIL: no PREFIX/bin/vantu"; exit 1; }
# a copy moved away from where it was installed still starts, with its components
cp "$WORK/prefix/bin/vantu" "$WORK/elsewhere/vantu"
out=$(cd "$WORK/elsewhere" && HOME="$WORK/home" timeout 20 ./vantu -q -w -v --do \
    'print [1 + 2 value? in system/schemes (to word! "http")]' </dev/null 2>&1)
if [ "$out" != "3 true" ]; then
    echo "FAIL: the installed program printed: $out"
    exit 1
fi
echo "install case passed"
