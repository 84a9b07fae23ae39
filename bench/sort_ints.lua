-- sort a million integers; prints the seconds the work took.
local scale = tonumber(arg[1]) or 1
local n = math.floor(1000000 * scale)
math.randomseed(1)
local b = {}
for i = 1, n do b[i] = math.random(1, 2147483647) end
local t = os.clock()
table.sort(b)
print(os.clock() - t)
