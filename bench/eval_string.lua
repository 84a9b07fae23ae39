-- String building: 200,000 pieces and numbers joined; prints the seconds the work took.
local t = os.clock()
local parts = {}
for i = 1, 200000 do parts[#parts + 1] = "abc" parts[#parts + 1] = tostring(i) end
local s = table.concat(parts)
print(os.clock() - t)
