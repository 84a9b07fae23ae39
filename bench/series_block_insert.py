# inserts at the tail of a 100,000-value block, then 1,000 at its head; prints the seconds the work took.
import sys, time
scale = float(sys.argv[1]) if len(sys.argv) > 1 else 1
n = int(100000 * scale)
t = time.perf_counter()
b = []
for i in range(1, n + 1):
    b.append(i)
for i in range(1, 1001):
    b.insert(0, i)
print(time.perf_counter() - t)
