# Sort a million integers; prints the seconds the sort took.
import random, time
random.seed(1)
b = [random.randint(1, 2147483647) for _ in range(1000000)]
t = time.perf_counter()
b.sort()
print(time.perf_counter() - t)
