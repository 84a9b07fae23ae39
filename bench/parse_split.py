# Split a 10 MB comma-separated text; prints the seconds the split took.
import sys, time
text = "alpha,12345,beta,678," * 500000
t = time.perf_counter()
fields = text.split(",")
s = time.perf_counter() - t
if len(fields) != 2000001:
    sys.exit(1)
print(s)
