-- split of a 10 MB comma-separated text; prints the seconds the work took.
local scale = tonumber(arg[1]) or 1
local n = math.floor(500000 * scale)
local text = string.rep("alpha,12345,beta,678,", n)
local t = os.clock()
local fields = {}
for f in text:gmatch("([^,]*),") do fields[#fields + 1] = f end
if #fields ~= 4 * n then os.exit(1) end
print(os.clock() - t)
