# closures: 100,000 made and each called once; prints the seconds the work took.
import sys, time
scale = float(sys.argv[1]) if len(sys.argv) > 1 else 1
n = int(100000 * scale)
def make_adder(k):
    return lambda x: x + k
t = time.perf_counter()
total = 0
for i in range(1, n + 1):
    add_k = make_adder(i)
    total = total + add_k(1) - i
s = time.perf_counter() - t
if total != n:
    sys.exit(1)
print(s)
