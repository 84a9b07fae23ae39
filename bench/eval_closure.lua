-- closures: 100,000 made and each called once; prints the seconds the work took.
local scale = tonumber(arg[1]) or 1
local n = math.floor(100000 * scale)
local function make_adder(k) return function(x) return x + k end end
local t = os.clock()
local total = 0
for i = 1, n do
    local add_k = make_adder(i)
    total = total + add_k(1) - i
end
local s = os.clock() - t
if total ~= n then os.exit(1) end
print(s)
