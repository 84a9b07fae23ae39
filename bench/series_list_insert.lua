-- Inserts at the tail, then at the head, of a 100,000-value double-ended queue; prints the seconds.
local t = os.clock()
local q = {first = 0, last = -1}
for i = 1, 100000 do q.last = q.last + 1 q[q.last] = i end
for i = 1, 100000 do q.first = q.first - 1 q[q.first] = i end
print(os.clock() - t)
