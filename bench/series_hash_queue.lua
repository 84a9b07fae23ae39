-- a keyed sequence used at its head and as a queue (a table with moving ends beside a table of
-- counts); prints the seconds the work took.
local scale = tonumber(arg[1]) or 1
local n = math.floor(40000 * scale)
local t = os.clock()
local q, first, last, keys = {}, 1, 0, {}
local function count(v, d)
    local c = (keys[v] or 0) + d
    keys[v] = c ~= 0 and c or nil
end
local function put_head(v) first = first - 1 q[first] = v count(v, 1) end
local function put_tail(v) last = last + 1 q[last] = v count(v, 1) end
local function take_head() local v = q[first] q[first] = nil first = first + 1 count(v, -1) end
for i = 1, n do put_head(i) end
for i = 1, n do take_head() end
for i = 1, 1000 do put_tail(i) end
for i = 1, 5 * n do put_tail(i) take_head() end
print(os.clock() - t)
