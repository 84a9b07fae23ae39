-- counting 200,000 words of 1,000 kinds in a hash; prints the seconds the work took.
local scale = tonumber(arg[1]) or 1
local n = math.floor(200000 * scale)
local words = {}
for i = 1, n do words[i] = "w" .. (i % 1000) end
local t = os.clock()
local counts, kinds = {}, 0
for _, w in ipairs(words) do
    local c = counts[w]
    if c then counts[w] = c + 1 else counts[w] = 1 kinds = kinds + 1 end
end
local s = os.clock() - t
if kinds ~= 1000 then os.exit(1) end
print(s)
