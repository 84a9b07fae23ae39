-- A million integer additions in a while loop; prints the seconds the work took.
local t = os.clock()
i = 0 sum = 0
while i < 1000000 do sum = sum + 3 i = i + 1 end
print(os.clock() - t)
