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
    'src/interp/debug.h|uint64_t cstr_len(const char* text);|more than one prefix: src/interp/debug.h'
    'src/interp/date.h|[[noreturn]] void err_fail(int n);|more than one prefix: src/interp/date.h'
    'src/interp/scan.h|template <class T> inline int lex_pick(T t) { return 0; }|more than one prefix: src/interp/scan.h'
    'src/draw/text.h|void draw_text(int mode);|more than one prefix: src/draw/text.h'
    'src/ports/dynlib.h|void port_unload(void* handle);|more than one prefix: src/ports/dynlib.h'
)
# Natives, handlers and value makers sit in any header beside its own prefix.
rows=(
    'src/interp/debug.h|Cell* native_trace_out(Context* frame, Position* pos);'
    'src/interp/debug.h|Cell* type_trace(Context* frame, int action);'
    'src/interp/debug.h|Cell* sch_trace(Context* frame, int action);'
    'src/interp/debug.h|inline void val_init_trace(Cell* c) { val_init_none(c); }'
)
for entry in "${breaches[@]}"; do
    IFS='|' read -r file text report <<<"$entry"
    cp "$work/$file" "$work/$file.orig"
    printf '%s\n' "$text" >>"$work/$file"
    expect FAIL "$report" "$text in $file"
    mv "$work/$file.orig" "$work/$file"
done

for entry in "${rows[@]}"; do
    IFS='|' read -r file text <<<"$entry"
    cp "$work/$file" "$work/$file.orig"
    printf '%s\n' "$text" >>"$work/$file"
    expect PASS "" "$text in $file"
    mv "$work/$file.orig" "$work/$file"
done

expect PASS "" "the tree restored"
[[ $failures -eq 0 ]] && echo "layout check: ${#breaches[@]} breaches caught"
exit $((failures > 0))
