# sort a million integers; prints the seconds the work took.
import sys, time
scale = float(sys.argv[1]) if len(sys.argv) > 1 else 1
import random
n = int(1000000 * scale)
random.seed(1)
b = [random.randint(1, 2147483647) for _ in range(n)]
t = time.perf_counter()
b.sort()
print(time.perf_counter() - t)
