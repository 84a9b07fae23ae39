# For the shell tests that break a copy of the sources on purpose.
#   edit EXPRESSION SOURCE TARGET   writes SOURCE's text through a python expression on `text`
#                                   into TARGET; fails when the edit changed nothing
edit() {
    /usr/bin/python3 - "$@" <<'PY'
import sys
expression, source, target = sys.argv[1:]
text = open(source).read()
edited = eval(expression, {"text": text})
if edited == text:
    sys.exit("the edit found nothing to change")
open(target, "w").write(edited)
PY
}
