# replace/all of a short text by a longer one in a 3,000,000-character string; prints the seconds.
import sys, time
scale = float(sys.argv[1]) if len(sys.argv) > 1 else 1
n = int(300000 * scale)
text = "ab, cd ef " * n
t = time.perf_counter()
text = text.replace(", ", " and ")
s = time.perf_counter() - t
if len(text) != 13 * n:
    sys.exit(1)
print(s)
