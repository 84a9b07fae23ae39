# a keyed sequence used at its head and as a queue (a deque beside a dict of counts); prints the
# seconds the work took.
import sys, time
from collections import deque
scale = float(sys.argv[1]) if len(sys.argv) > 1 else 1
n = int(40000 * scale)
t = time.perf_counter()
q, keys = deque(), {}
def put_head(v):
    q.appendleft(v)
    keys[v] = keys.get(v, 0) + 1
def put_tail(v):
    q.append(v)
    keys[v] = keys.get(v, 0) + 1
def take_head():
    v = q.popleft()
    keys[v] -= 1
    if not keys[v]:
        del keys[v]
for i in range(1, n + 1):
    put_head(i)
for i in range(n):
    take_head()
for i in range(1, 1001):
    put_tail(i)
for i in range(1, 5 * n + 1):
    put_tail(i)
    take_head()
print(time.perf_counter() - t)
