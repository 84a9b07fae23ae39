#!/usr/bin/env bash
# The native specs of the boot script and of every component are checked against their rows by
# the image step, which the start relies on for what it reads from its images: a spec without a
# row or a row without its spec stops the image step naming the native. Each mistake is made in
# a copy of the script, the image step run on it; the copies as they are must pass first.
# Usage: image_step_native_checks.sh <path of vantu>
set -u
BUILD=$(cd "$(dirname "$1")" && pwd)
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
SRC=$ROOT/src
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[ -x "$BUILD/vantu_image" ] || { echo "FAIL: no image step at $BUILD/vantu_image"; exit 1; }
cat "$SRC"/boot/boot/*.vn >"$WORK/boot.vn"   # the boot script's parts, joined as the build joins them
cp "$SRC/boot/components/shell.vn" "$WORK/shell.vn"

image_step() {   # boot script, shell component: the image step's status, messages in $WORK/err
    env -u DISPLAY HOME="$WORK" timeout 120 "$BUILD/vantu_image" "$WORK/out.cpp" boot_script="$1" \
        --components shell="$2" >"$WORK/err" 2>&1
}
. "$ROOT/tests/shell/lib/edit.sh"

image_step "$WORK/boot.vn" "$WORK/shell.vn" || fail "the scripts as they are stop the image step: $(head -5 "$WORK/err")"

while IFS='|' read -r which label expression message; do
    boot=$WORK/boot.vn shell=$WORK/shell.vn
    if [ "$which" = boot ]; then
        edit "$expression" "$WORK/boot.vn" "$WORK/edited.vn" || exit 1
        boot=$WORK/edited.vn
    else
        edit "$expression" "$WORK/shell.vn" "$WORK/edited.vn" || exit 1
        shell=$WORK/edited.vn
    fi
    if image_step "$boot" "$shell"; then
        fail "$label passed the image step"
    elif ! grep -qF "$message" "$WORK/err"; then
        fail "$label stops the image step, but not naming the native: $(head -5 "$WORK/err")"
    fi
done <<'CASES'
shell|a component's native spec without a row|text + '\nzz-extra: native ["Not a row."]\n'|Native has no function: zz-extra
shell|a component's native row without its spec|text.replace('call: native [', 'call: func [', 1)|Native function has no spec: call
boot|a boot native spec without a row|text.replace('    all: native [', '    zz-boot-extra: native ["Not a row."]\n    all: native [', 1)|Native has no function: zz-boot-extra
CASES

[ "$failures" -eq 0 ] && echo "image_step_native_checks: all passed"
exit $((failures > 0))
