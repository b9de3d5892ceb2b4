-- the first program in every language

-- [adapted: no io library; _VERSION is the running Lua's, which the player calls "Lua 5.1"]
print("Hello world, from ".."Lua 5.0".."!")
