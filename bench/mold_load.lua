-- mold and load of a block of 20,000 records; prints the seconds the work took.
local scale = tonumber(arg[1]) or 1
local n = math.floor(20000 * scale)
local data = {}
for i = 1, n do data[i] = {i, "name-" .. i, 1.5 * i, {1, 2, 3}, "word"} end
local function mold(v, out)
    if type(v) == "table" then
        out[#out + 1] = "{"
        for i = 1, #v do mold(v[i], out) out[#out + 1] = "," end
        out[#out + 1] = "}"
    elseif type(v) == "string" then
        out[#out + 1] = string.format("%q", v)
    else
        out[#out + 1] = tostring(v)
    end
end
local t = os.clock()
local out = {}
mold(data, out)
local text = table.concat(out)
local back = load("return " .. text)()
local s = os.clock() - t
if #back ~= n or back[1][2] ~= data[1][2] then os.exit(1) end
print(s)
