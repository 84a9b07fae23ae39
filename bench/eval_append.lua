-- Block append of a million values; prints the seconds the work took.
local t = os.clock()
local b = {}
for i = 1, 1000000 do b[#b + 1] = i end
print(os.clock() - t)
