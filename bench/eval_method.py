# method calls on an object, 300,000 times; prints the seconds the work took.
import sys, time
scale = float(sys.argv[1]) if len(sys.argv) > 1 else 1
n = int(300000 * scale)
class Counter:
    def __init__(self):
        self.count = 0
    def step(self, k):
        self.count = self.count + k
counter = Counter()
t = time.perf_counter()
for _ in range(n):
    counter.step(1)
s = time.perf_counter() - t
if counter.count != n:
    sys.exit(1)
print(s)
