-- method calls on an object, 300,000 times; prints the seconds the work took.
local scale = tonumber(arg[1]) or 1
local n = math.floor(300000 * scale)
local Counter = {}
Counter.__index = Counter
function Counter:step(k) self.count = self.count + k end
local counter = setmetatable({count = 0}, Counter)
local t = os.clock()
for _ = 1, n do counter:step(1) end
local s = os.clock() - t
if counter.count ~= n then os.exit(1) end
print(s)
