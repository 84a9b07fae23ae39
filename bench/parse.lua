-- a rule matched over a 10 MB comma-separated text; prints the seconds the work took.
local scale = tonumber(arg[1]) or 1
local n = math.floor(500000 * scale)
local text = string.rep("alpha,12345,beta,678,", n)
local t = os.clock()
local pos, len = 1, #text
while pos <= len do
    local e = text:match("^alpha,%d+,beta,%d+,()", pos)
    if not e then os.exit(1) end
    pos = e
end
print(os.clock() - t)
