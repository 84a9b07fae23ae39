# find and select on a hash of 100,000 keys; prints the seconds the work took.
import sys, time
scale = float(sys.argv[1]) if len(sys.argv) > 1 else 1
n = int(100000 * scale)
t = time.perf_counter()
d = {}
for i in range(1, n + 1):
    d[str(i)] = i
k = 0
for i in range(1, n + 1):
    if str(i) in d:
        k += 1
for i in range(1, n + 1):
    if d[str(i)] == i:
        k += 1
print(time.perf_counter() - t)
