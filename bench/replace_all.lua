-- replace/all of a short text by a longer one in a 3,000,000-character string; prints the seconds.
local scale = tonumber(arg[1]) or 1
local n = math.floor(300000 * scale)
local text = string.rep("ab, cd ef ", n)
local t = os.clock()
text = text:gsub(", ", " and ")
local s = os.clock() - t
if #text ~= 13 * n then os.exit(1) end
print(s)
