#!/usr/bin/env bash
# The first script the README shows runs as the README says it does.
# Usage: readme_first_script.sh <path of vantu>
set -u
VANTU=$1
README=$(cd "$(dirname "$0")/../.." && pwd)/README.md
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# the indented block that begins with the VANTU header, and the output shown after "$ build/vantu"
awk '/^    VANTU \[/{on=1} on&&/^$/{exit} on{sub(/^    /,""); print}' "$README" >"$WORK/hello.vn"
awk '/^    \$ build\/vantu/{on=1; next} on&&/^$/{exit} on{sub(/^    /,""); print}' "$README" >"$WORK/want"
[ -s "$WORK/hello.vn" ] && [ -s "$WORK/want" ] || { echo "FAIL: no first script in the README"; exit 1; }
(cd "$WORK" && HOME="$WORK" timeout 20 "$VANTU" -q -w -v hello.vn world "two words" </dev/null >"$WORK/got" 2>&1)
if ! diff -u "$WORK/want" "$WORK/got"; then
    echo "FAIL: the README's first script printed something else"
    exit 1
fi
(cd "$WORK" && HOME="$WORK" timeout 20 "$VANTU" -q -w -v hello.vn </dev/null >/dev/null 2>&1)
status=$?
[ $status = 2 ] || { echo "FAIL: without arguments it ended with $status, not 2"; exit 1; }
echo "the README's first script runs as shown"
