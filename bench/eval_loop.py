import time
t = time.perf_counter()
i = 0
total = 0
while i < 1000000:
    total = total + 3
    i = i + 1
print(time.perf_counter() - t)
