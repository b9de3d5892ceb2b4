-- loops whose start, limit, step or generator is not what they need: the errors Lua 5.0 raises, with
-- the name of the local the value came from where 5.0 gives one
local function show(f, a)
  local ok, e = pcall(f, a)
  print(ok, (string.gsub(tostring(e), "`", "'")))
end
show(function() local b; for i = b, 3 do end end)
show(function() local b = {}; for i = 1, 3, b do end end)
show(function() local b; for i = 1, b do end end)
show(function() for i = {}, 3 do end end)
show(function(a) for i = a, 3 do end end, "x")
show(function(a) for i = 1, 2, a do end end, true)
show(function(a) local n = 0 for i = a, 3 do n = n + i end return n end, "2")
show(function() local g; for k in g do end end)
show(function() local g = 5; for k, v in g do end end)
show(function()
  local s = "x"
  for k in s, 1 do end
end)
show(function(a) for k, v in a do end end, false)
-- a table in the generator's place is iterated with `next`, its __call aside
local t = setmetatable({10, 20}, {__call = function() return nil end})
local sum = 0
for k, v in t do sum = sum + v end
print("table", sum)
-- loops that start and step as they should
local n = 0
for i = 1, 3 do n = n + i end
for i = n, 1, -2 do n = n + 1 end
local s, e, d = 2, 8, 3
for i = s, e, d do n = n + i end
print("loops", n)
