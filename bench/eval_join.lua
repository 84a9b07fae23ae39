-- joining values into new strings, 200,000 times; prints the seconds the work took.
local scale = tonumber(arg[1]) or 1
local n = math.floor(200000 * scale)
local t = os.clock()
local name = "abc"
local k = 0
for i = 1, n do
    local a = "item " .. i .. ": " .. name
    local b = "x" .. i
    k = k + #a + #b
end
print(os.clock() - t)
