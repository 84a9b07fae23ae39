# Match a rule over a 10 MB comma-separated text; prints the seconds the match took.
import re, sys, time
text = "alpha,12345,beta,678," * 500000
t = time.perf_counter()
ok = re.fullmatch(r"(?:alpha,[0-9]+,beta,[0-9]+,)*", text) is not None
s = time.perf_counter() - t
if not ok:
    sys.exit(1)
print(s)
