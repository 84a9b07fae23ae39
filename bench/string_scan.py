# char-by-char scanning of a 2,000,000-character string; prints the seconds the work took.
import sys, time
scale = float(sys.argv[1]) if len(sys.argv) > 1 else 1
n = int(100000 * scale)
text = "the quick brown fox " * n
t = time.perf_counter()
k = 0
for c in text:
    if c == "o":
        k += 1
s = time.perf_counter() - t
if k != 2 * n:
    sys.exit(1)
print(s)
