import time
t = time.perf_counter()
name = "abc"
n = 0
for i in range(1, 200001):
    a = "item " + str(i) + ": " + name
    b = "x" + str(i)
    n += len(a) + len(b)
print(time.perf_counter() - t)
