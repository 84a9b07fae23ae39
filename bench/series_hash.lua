-- find and select on a hash of 100,000 keys; prints the seconds the work took.
local scale = tonumber(arg[1]) or 1
local n = math.floor(100000 * scale)
local t = os.clock()
local d = {}
for i = 1, n do d[tostring(i)] = i end
local k = 0
for i = 1, n do if d[tostring(i)] ~= nil then k = k + 1 end end
for i = 1, n do if d[tostring(i)] == i then k = k + 1 end end
print(os.clock() - t)
