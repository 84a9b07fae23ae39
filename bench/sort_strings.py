# Sort 100,000 strings of 12 letters; prints the seconds the sort took.
import random, time
random.seed(1)
chars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
b = ["".join(random.choice(chars) for _ in range(12)) for _ in range(100000)]
t = time.perf_counter()
b.sort()
print(time.perf_counter() - t)
