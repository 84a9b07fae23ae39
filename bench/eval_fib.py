# recursive calls: fib 20, ten times; prints the seconds the work took.
import sys, time
scale = float(sys.argv[1]) if len(sys.argv) > 1 else 1
reps = max(1, int(10 * scale))
def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)
t = time.perf_counter()
for _ in range(reps):
    fib(20)
print(time.perf_counter() - t)
