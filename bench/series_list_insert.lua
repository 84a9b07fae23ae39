-- inserts at the tail, then at the head, of a 100,000-value list; prints the seconds the work took.
local scale = tonumber(arg[1]) or 1
local n = math.floor(100000 * scale)
local t = os.clock()
local q = {first = 0, last = -1}
for i = 1, n do q.last = q.last + 1 q[q.last] = i end
for i = 1, n do q.first = q.first - 1 q[q.first] = i end
print(os.clock() - t)
