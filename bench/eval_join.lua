-- Joining values into new strings, 200,000 times; prints the seconds the work took.
local t = os.clock()
local name = "abc"
local n = 0
for i = 1, 200000 do
    local a = "item " .. i .. ": " .. name
    local b = "x" .. i
    n = n + #a + #b
end
print(os.clock() - t)
