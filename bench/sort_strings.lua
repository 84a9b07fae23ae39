-- sort 100,000 strings of 12 letters; prints the seconds the work took.
local scale = tonumber(arg[1]) or 1
local n = math.floor(100000 * scale)
math.randomseed(1)
local chars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
local b = {}
for i = 1, n do
    local p = {}
    for k = 1, 12 do local r = math.random(1, 52) p[k] = chars:sub(r, r) end
    b[i] = table.concat(p)
end
local t = os.clock()
table.sort(b)
print(os.clock() - t)
