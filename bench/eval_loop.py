# a million integer additions in a while loop; prints the seconds the work took.
import sys, time
scale = float(sys.argv[1]) if len(sys.argv) > 1 else 1
n = int(1000000 * scale)
t = time.perf_counter()
i = 0
total = 0
while i < n:
    total = total + 3
    i = i + 1
print(time.perf_counter() - t)
