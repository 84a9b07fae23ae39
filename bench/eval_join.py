# joining values into new strings, 200,000 times; prints the seconds the work took.
import sys, time
scale = float(sys.argv[1]) if len(sys.argv) > 1 else 1
n = int(200000 * scale)
t = time.perf_counter()
name = "abc"
k = 0
for i in range(1, n + 1):
    a = "item " + str(i) + ": " + name
    b = "x" + str(i)
    k += len(a) + len(b)
print(time.perf_counter() - t)
