-- an implementation of printf

-- [adapted: no io or os library; a line is printed without its line feed, the user and date are fixed]
function printf(...)
 local s = string.format(unpack(arg))
 print((string.gsub(s, "\n$", "")))
end

printf("Hello %s from %s on %s\n","there","Lua 5.0","Thu Jan  1 00:00:00 2004")
