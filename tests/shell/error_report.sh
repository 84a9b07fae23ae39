#!/usr/bin/env bash
# An uncaught error is printed in the system's own form and ends a --do run with status 1.
set -u
vantu=$1
failed=0
expect() {   # expect NAME EXPECTED-OUTPUT CODE...
  local name=$1 expected=$2
  shift 2
  local out status
  out=$("$vantu" -q -w -v --do "$*" 2>&1)
  status=$?
  if [ "$out" != "$expected" ] || [ $status -ne 1 ]; then
    echo "FAILED: $name (status $status)"
    echo "  got:      $(printf '%q' "$out")"
    echo "  expected: $(printf '%q' "$expected")"
    failed=1
  fi
}
expect "math error with near" $'** Math Error: Attempt to divide by zero\n** Near: 1 / 0' '1 / 0'
expect "where names the function" $'** Math Error: Attempt to divide by zero\n** Where: f\n** Near: 1 / 0' 'f: func [] [1 / 0] f'
expect "absent arguments are none" $'** Script Error: foo expected none argument of type: none\n** Near: do make error! [script expect-arg foo]' 'do make error! [script expect-arg foo]'
expect "user error" $'** User Error: boom\n** Near: make error! "boom"' 'make error! "boom"'
expect "throw outside catch" $'** Throw Error: No catch for throw: 1\n** Near: throw 1' 'throw 1'
expect "a function argument is shown, not called" $'** User Error: ?function?\n** Near: do make error! reduce [\'user \'message :f]' "f: func [] [print {CALLED}] do make error! reduce ['user 'message :f]"
# The near values keep their lines: a value that starts a line in the code starts one here.
expect "near keeps the code's lines" $'** Math Error: Attempt to divide by zero\n** Near: x: 1 / 0\nprint' $'x: 1 / 0\nprint "after"'
# The message itself is cut after 120 characters, whatever its prefix.
expect "a long message is cut at 120 of its own" "** User Error: $(printf 'x%.0s' {1..120})...
** Near: make error! head insert/dup copy" 'make error! head insert/dup copy "" "x" 130'
exit $failed
