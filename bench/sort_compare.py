# sort 100,000 integers with a comparator function; prints the seconds the work took.
import sys, time
scale = float(sys.argv[1]) if len(sys.argv) > 1 else 1
import functools, random
n = int(100000 * scale)
random.seed(1)
b = [random.randint(1, 2147483647) for _ in range(n)]
t = time.perf_counter()
b.sort(key=functools.cmp_to_key(lambda x, y: -1 if x < y else (1 if y < x else 0)))
s = time.perf_counter() - t
if b[0] > b[-1]:
    sys.exit(1)
print(s)
