-- string building: 200,000 pieces and numbers; prints the seconds the work took.
local scale = tonumber(arg[1]) or 1
local n = math.floor(200000 * scale)
local t = os.clock()
local parts = {}
for i = 1, n do parts[#parts + 1] = "abc" parts[#parts + 1] = tostring(i) end
local s = table.concat(parts)
print(os.clock() - t)
