# a rule matched over a 10 MB comma-separated text; prints the seconds the work took.
import sys, time
scale = float(sys.argv[1]) if len(sys.argv) > 1 else 1
import re
n = int(500000 * scale)
text = "alpha,12345,beta,678," * n
t = time.perf_counter()
ok = re.fullmatch(r"(?:alpha,[0-9]+,beta,[0-9]+,)*", text) is not None
s = time.perf_counter() - t
if not ok:
    sys.exit(1)
print(s)
