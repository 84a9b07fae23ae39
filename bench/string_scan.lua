-- char-by-char scanning of a 2,000,000-character string; prints the seconds the work took.
local scale = tonumber(arg[1]) or 1
local n = math.floor(100000 * scale)
local text = string.rep("the quick brown fox ", n)
local t = os.clock()
local k = 0
for i = 1, #text do if text:sub(i, i) == "o" then k = k + 1 end end
local s = os.clock() - t
if k ~= 2 * n then os.exit(1) end
print(s)
