-- inserts at the tail of a 100,000-value block, then 1,000 at its head; prints the seconds the work took.
local scale = tonumber(arg[1]) or 1
local n = math.floor(100000 * scale)
local t = os.clock()
local b = {}
for i = 1, n do b[#b + 1] = i end
for i = 1, 1000 do table.insert(b, 1, i) end
print(os.clock() - t)
