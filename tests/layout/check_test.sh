#!/usr/bin/env bash
# The layout check fails for each kind of breach, each added alone to a copy of the tree,
# and passes on the copy as it is.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=${1:-$here/../..}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$root/src" "$work/src"
failures=0

expect() {  # expect PASS|FAIL MESSAGE-PART DESCRIPTION
    local out rc
    out=$(bash "$here/check.sh" "$work" 2>&1); rc=$?
    if [[ $1 == PASS && $rc -ne 0 ]] || [[ $1 == FAIL && ( $rc -eq 0 || $out != *"$2"* ) ]]; then
        echo "FAILED: $3: expected $1 ($2), got rc=$rc: $out"; failures=$((failures + 1))
    fi
}

expect PASS "" "the tree as it is"

# Each breach: the file it goes into, the line, the report expected.
breaches=(
    'src/interp/eval.cpp|#include "../ports/port.h"|src/interp includes a header of src/ports'
    'src/interp/eval.cpp|#include "gui/vidu.h"|src/interp includes a header of src/gui'
    'src/interp/eval.cpp|# include <unistd.h>|core includes a system header'
    'src/interp/eval.cpp|  #  include <openssl/ssl.h>|core includes a system header'
    'src/ports/port.cpp|#include "gui/window.h"|src/ports includes a header of src/gui'
    'src/ports/port.cpp|#include "../draw/draw.h"|src/ports includes a header of src/draw'
    'src/crypt/cipher.cpp|#include "gui/window.h"|src/crypt includes a header of src/gui'
    'src/gui/vidu.cpp|#include "draw/draw.h"|src/gui includes a header of src/draw'
    'src/draw/draw.cpp|# include <X11/Xlib.h>|POSIX or X11 header outside'
    'src/crypt/cipher.cpp|static struct Reg { Reg() { native_register(0); } } reg;|static constructor'
    'src/crypt/cipher.cpp|__attribute__((constructor)) static void reg() {}|static constructor'
)
for entry in "${breaches[@]}"; do
    IFS='|' read -r file text report <<<"$entry"
    cp "$work/$file" "$work/$file.orig"
    printf '%s\n' "$text" >>"$work/$file"
    expect FAIL "$report" "$text in $file"
    mv "$work/$file.orig" "$work/$file"
done

expect PASS "" "the tree restored"
[[ $failures -eq 0 ]] && echo "layout check: ${#breaches[@]} breaches caught"
exit $((failures > 0))
