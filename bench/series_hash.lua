-- Find and select on a table of 100,000 string keys; prints the seconds the work took.
local t = os.clock()
local d = {}
for i = 1, 100000 do d[tostring(i)] = i end
local n = 0
for i = 1, 100000 do if d[tostring(i)] ~= nil then n = n + 1 end end
for i = 1, 100000 do if d[tostring(i)] == i then n = n + 1 end end
print(os.clock() - t)
