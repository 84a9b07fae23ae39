
import time
t = time.perf_counter()
b = []
for i in range(1, 100001):
    b.append(i)
for i in range(1, 1001):
    b.insert(0, i)
print(time.perf_counter() - t)
