
import time
t = time.perf_counter()
from collections import deque
l = deque()
for i in range(1, 100001):
    l.append(i)
for i in range(1, 100001):
    l.appendleft(i)
print(time.perf_counter() - t)
