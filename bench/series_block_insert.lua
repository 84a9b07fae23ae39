-- Inserts at the tail, then at the head, of a 100,000-value array; prints the seconds.
local t = os.clock()
local b = {}
for i = 1, 100000 do b[#b + 1] = i end
for i = 1, 1000 do table.insert(b, 1, i) end
print(os.clock() - t)
