-- block append of a million values; prints the seconds the work took.
local scale = tonumber(arg[1]) or 1
local n = math.floor(1000000 * scale)
local t = os.clock()
local b = {}
for i = 1, n do b[#b + 1] = i end
print(os.clock() - t)
