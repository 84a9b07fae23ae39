#!/usr/bin/env bash
# `make run` and `make test` share the build directory without rebuilding it for each other:
# both configure it with the same options that change compiled code (the warning flags above
# all), and `make run` builds the program alone, not the tests. Read from make's dry runs.
# Usage: make_commands.sh <path of vantu> [tree, by default this one]
set -u
ROOT=${2:-$(cd "$(dirname "$0")/../.." && pwd)}
command -v make >/dev/null || { echo "FAIL: make is not installed"; exit 1; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# the options of a target's configure line that reach the compiler (tests only add targets)
compile_options() {
    make -n -C "$ROOT" --no-print-directory "$@" | grep '^cmake -S \. -B build[-a-z]* ' | head -1 |
        tr ' ' '\n' | grep '^-DVANTU_' | grep -v '^-DVANTU_TESTS=' | sort | tr '\n' ' '
}
for variant in "" "SANITIZE=1" "WERROR=0"; do
    # shellcheck disable=SC2086
    run=$(compile_options run $variant)
    # shellcheck disable=SC2086
    test=$(compile_options test $variant)
    [ -n "$run" ] || fail "no configure line in the dry run of make run $variant"
    [ "$run" = "$test" ] || fail "make run $variant configures '$run', make test '$test'"
done
make -n -C "$ROOT" --no-print-directory run | grep -q -- '-DVANTU_WERROR=ON' ||
    fail "make run does not fail on a compiler warning"

build_line=$(make -n -C "$ROOT" --no-print-directory run | grep '^cmake --build ' | head -1)
case "$build_line" in
*"--target vantu") ;;
*) fail "make run builds more than the program: '$build_line'" ;;
esac

[ "$failures" -eq 0 ] && echo "make_commands: all passed"
exit $((failures > 0))
