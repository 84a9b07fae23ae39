# a 10 MB comma-separated text into a block of lines of fields; prints the seconds the work took.
import sys, time
scale = float(sys.argv[1]) if len(sys.argv) > 1 else 1
n = int(500000 * scale)
text = "alpha,12345,beta,678\n" * n
t = time.perf_counter()
rows = []
for line in text[:-1].split("\n"):
    rows.append(line.split(","))
s = time.perf_counter() - t
if len(rows) != n or len(rows[-1]) != 4:
    sys.exit(1)
print(s)
