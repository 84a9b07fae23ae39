# counting 200,000 words of 1,000 kinds in a hash; prints the seconds the work took.
import sys, time
scale = float(sys.argv[1]) if len(sys.argv) > 1 else 1
n = int(200000 * scale)
words = ["w" + str(i % 1000) for i in range(1, n + 1)]
t = time.perf_counter()
counts = {}
for w in words:
    counts[w] = counts.get(w, 0) + 1
s = time.perf_counter() - t
if len(counts) != 1000:
    sys.exit(1)
print(s)
