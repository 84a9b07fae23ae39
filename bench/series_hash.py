
import time
t = time.perf_counter()
d = {}
for i in range(1, 100001):
    d[str(i)] = i
n = 0
for i in range(1, 100001):
    if str(i) in d:
        n += 1
for i in range(1, 100001):
    if d[str(i)] == i:
        n += 1
print(time.perf_counter() - t)
