-- Split a 10 MB comma-separated text; prints the seconds the split took.
local text = string.rep("alpha,12345,beta,678,", 500000)
local t = os.clock()
local fields = {}
for f in (text .. ","):gmatch("([^,]*),") do fields[#fields + 1] = f end
if #fields ~= 2000001 then os.exit(1) end
print(os.clock() - t)
