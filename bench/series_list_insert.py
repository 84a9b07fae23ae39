# inserts at the tail, then at the head, of a 100,000-value list; prints the seconds the work took.
import sys, time
scale = float(sys.argv[1]) if len(sys.argv) > 1 else 1
from collections import deque
n = int(100000 * scale)
t = time.perf_counter()
l = deque()
for i in range(1, n + 1):
    l.append(i)
for i in range(1, n + 1):
    l.appendleft(i)
print(time.perf_counter() - t)
