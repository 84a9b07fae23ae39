# split of a 10 MB comma-separated text; prints the seconds the work took.
import sys, time
scale = float(sys.argv[1]) if len(sys.argv) > 1 else 1
n = int(500000 * scale)
text = "alpha,12345,beta,678," * n
t = time.perf_counter()
fields = text.split(",")
s = time.perf_counter() - t
if len(fields) != 4 * n + 1:
    sys.exit(1)
print(s)
