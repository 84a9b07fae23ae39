import time
t = time.perf_counter()
parts = []
for i in range(1, 200001):
    parts.append("abc")
    parts.append(str(i))
s = "".join(parts)
print(time.perf_counter() - t)
