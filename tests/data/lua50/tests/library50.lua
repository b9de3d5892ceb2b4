-- base and string library functions as Lua 5.0 has them, where Lua 5.1 changed them
local function count(...) return arg.n end

-- format's %q leaves a carriage return as it is (and escapes quote, backslash, newline and zero)
print("q", string.format("%q", "a\rb\0c\"d\\e\nf"))
print("q width", string.format("%5q|%s|%q", "x\r", "y", 12))

-- a replacement naming capture 1 or 0 where the pattern has no capture is an error when a match is made
print("gsub %1", pcall(string.gsub, "hello", "l", "<%1>"))
print("gsub %0", pcall(string.gsub, "hello", "l", "<%0>"))
print("gsub no match", pcall(string.gsub, "hello", "x", "<%1>"))
print("gsub none made", pcall(string.gsub, "hello", "l", "<%1>", 0))
print("gsub capture", pcall(string.gsub, "hello", "(l)", "<%1>"))
print("gsub balanced", pcall(string.gsub, "h(el)lo", "%b()", "<%1>"))
print("gsub escaped", pcall(string.gsub, "h(el)lo", "%(", "<%1>"))
print("gsub set", pcall(string.gsub, "h(el)lo", "[(]", "<%1>"))
print("gsub position", pcall(string.gsub, "hello", "()ll", "<%1>"))
print("gsub percent", pcall(string.gsub, "hello", "l", "%%1"))

-- an environment's own __fenv field is what getfenv answers, and it protects the environment
local function f() return 1 end
setfenv(f, {__fenv = "protected"})
print("getfenv __fenv", getfenv(f))
print("setfenv protected", (pcall(setfenv, f, {})))
local g = function() return 2 end
local env = setmetatable({}, {__fenv = "in the metatable"})
setfenv(g, env)
print("getfenv metatable", getfenv(g) == env, (pcall(setfenv, g, {})))

-- setfenv returns nothing
print("setfenv results", count(setfenv(g, {})))
print("setfenv level", count(setfenv(1, getfenv(1))))

-- unpack has one argument and takes n as lua_tonumber does: numeric strings count, negatives do not
print("unpack i", unpack({1, 2, 3}, 2))
print("unpack i j", unpack({1, 2, 3}, 2, 2))
print("unpack n string", unpack({7, 8, 9, n = "2"}))
print("unpack n negative", unpack({7, 8, 9, n = -1}))
print("unpack n fraction", unpack({7, 8, 9, n = 2.7}))
print("unpack n -0.5", count(unpack({7, 8, 9, n = -0.5})))
print("unpack n text", unpack({7, 8, 9, n = "abc"}))
print("unpack n zero", count(unpack({7, 8, 9, n = 0})))
print("unpack holes", count(unpack({1, nil, 3})))

-- pairs returns the global next, whatever it is
local realnext = next
local mine = function(t, k) return realnext(t, k) end
next = mine
print("pairs", pairs({}) == mine, pairs({}) == realnext)
next = nil
print("pairs without next", pairs({}) == nil)
next = realnext

-- collectgarbage returns nothing
print("collectgarbage", count(collectgarbage()), count(collectgarbage(0)))
