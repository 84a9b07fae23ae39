-- Recursive calls: fib 25; prints the seconds the work took.
local function fib(n) if n < 2 then return n else return fib(n - 1) + fib(n - 2) end end
local t = os.clock()
fib(25)
print(os.clock() - t)
