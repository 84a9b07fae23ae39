# mold and load of a block of 20,000 records; prints the seconds the work took.
import sys, time
scale = float(sys.argv[1]) if len(sys.argv) > 1 else 1
import ast
n = int(20000 * scale)
data = [[i, "name-" + str(i), 1.5 * i, [1, 2, 3], "word"] for i in range(1, n + 1)]
t = time.perf_counter()
text = repr(data)
back = ast.literal_eval(text)
s = time.perf_counter() - t
if len(back) != n or back[0][1] != data[0][1]:
    sys.exit(1)
print(s)
