# sort 100,000 strings of 12 letters; prints the seconds the work took.
import sys, time
scale = float(sys.argv[1]) if len(sys.argv) > 1 else 1
import random
n = int(100000 * scale)
random.seed(1)
chars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
b = ["".join(random.choice(chars) for _ in range(12)) for _ in range(n)]
t = time.perf_counter()
b.sort()
print(time.perf_counter() - t)
