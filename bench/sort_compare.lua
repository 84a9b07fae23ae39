-- sort 100,000 integers with a comparator function; prints the seconds the work took.
local scale = tonumber(arg[1]) or 1
local n = math.floor(100000 * scale)
math.randomseed(1)
local b = {}
for i = 1, n do b[i] = math.random(1, 2147483647) end
local t = os.clock()
table.sort(b, function(x, y) return x < y end)
local s = os.clock() - t
if b[1] > b[n] then os.exit(1) end
print(s)
