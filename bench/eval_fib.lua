-- recursive calls: fib 20, ten times; prints the seconds the work took.
local scale = tonumber(arg[1]) or 1
local reps = math.max(1, math.floor(10 * scale))
local function fib(n) if n < 2 then return n else return fib(n - 1) + fib(n - 2) end end
local t = os.clock()
for _ = 1, reps do fib(20) end
print(os.clock() - t)
