# string building: 200,000 pieces and numbers; prints the seconds the work took.
import sys, time
scale = float(sys.argv[1]) if len(sys.argv) > 1 else 1
n = int(200000 * scale)
t = time.perf_counter()
parts = []
for i in range(1, n + 1):
    parts.append("abc")
    parts.append(str(i))
s = "".join(parts)
print(time.perf_counter() - t)
