import time
t = time.perf_counter()
b = []
for i in range(1, 1000001):
    b.append(i)
print(time.perf_counter() - t)
