-- generic loops look up nothing in the running function's environment: a game's own global `type`
-- is never called by a loop, and loops run in functions whose environment was replaced by setfenv

-- a global `type` of the game's own, counting its calls
local calls = 0
local realtype = type
type = function(v) calls = calls + 1 return realtype(v) end
local sum = 0
for i, v in ipairs({10, 20, 30}) do sum = sum + v end
for k, v in pairs({a = 1, b = 2}) do sum = sum + v end
for k, v in {x = 5} do sum = sum + v end
print("own type", calls, sum)
type = realtype

-- loops in a function whose environment has no type, next or ipairs
local function count(list, iterate)
  local n = 0
  for i, v in iterate(list) do n = n + v end
  for k, v in list do n = n + v end
  return n
end
setfenv(count, {})
print("empty environment", pcall(count, {1, 2, 3}, ipairs))

-- the table form takes `next` from the globals, not from the function's environment
local function first(t)
  for k, v in t do return k, v end
end
setfenv(first, {next = function() return "env", "next" end})
print("next of the globals", first({"a"}))

-- and a `next` that the game replaced in the globals is the one the table form calls
local realnext = next
local steps = 0
next = function(t, k) steps = steps + 1 return realnext(t, k) end
for k, v in {1, 2} do end
next = realnext
print("replaced next", steps)

-- in a coroutine whose function's environment was replaced too
local yield = coroutine.yield
local function walk(t)
  local n = 0
  for k, v in t do n = n + 1 yield(n) end
  for i, v in t do n = n + v end
  return "done", n
end
setfenv(walk, {})
local co = coroutine.create(walk)
print("coroutine", coroutine.resume(co, {7, 8}))
print("coroutine", coroutine.resume(co))
print("coroutine", coroutine.resume(co))

-- an iterator that is neither a function nor a table still fails
print("bad iterator", (pcall(function() for k in 5 do end end)))
