-- Sort a million integers; prints the seconds the sort took.
math.randomseed(1)
local b = {}
for i = 1, 1000000 do b[i] = math.random(1, 2147483647) end
local t = os.clock()
table.sort(b)
print(os.clock() - t)
