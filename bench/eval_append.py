# block append of a million values; prints the seconds the work took.
import sys, time
scale = float(sys.argv[1]) if len(sys.argv) > 1 else 1
n = int(1000000 * scale)
t = time.perf_counter()
b = []
for i in range(1, n + 1):
    b.append(i)
print(time.perf_counter() - t)
