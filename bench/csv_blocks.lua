-- a 10 MB comma-separated text into a block of lines of fields; prints the seconds the work took.
local scale = tonumber(arg[1]) or 1
local n = math.floor(500000 * scale)
local text = string.rep("alpha,12345,beta,678\n", n)
local t = os.clock()
local rows = {}
for line in text:gmatch("([^\n]*)\n") do
    local fields = {}
    for f in (line .. ","):gmatch("([^,]*),") do fields[#fields + 1] = f end
    rows[#rows + 1] = fields
end
local s = os.clock() - t
if #rows ~= n or #rows[n] ~= 4 then os.exit(1) end
print(s)
