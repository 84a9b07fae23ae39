-- Match a rule over a 10 MB comma-separated text; prints the seconds the match took.
local text = string.rep("alpha,12345,beta,678,", 500000)
local t = os.clock()
local pos, n = 1, #text
while pos <= n do
    local e = text:match("^alpha,%d+,beta,%d+,()", pos)
    if not e then os.exit(1) end
    pos = e
end
print(os.clock() - t)
