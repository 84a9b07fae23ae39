-- a million integer additions in a while loop; prints the seconds the work took.
local scale = tonumber(arg[1]) or 1
local n = math.floor(1000000 * scale)
local t = os.clock()
i = 0 sum = 0
while i < n do sum = sum + 3 i = i + 1 end
print(os.clock() - t)
