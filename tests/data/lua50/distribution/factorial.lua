-- [adapted: a game's state has no io library; io.write prints whole lines]
local io = {pending = ""}
function io.write(...)
  for i = 1, arg.n do io.pending = io.pending .. arg[i] end
  local s = string.find(io.pending, "\n", 1, true)
  while s do
    print(string.sub(io.pending, 1, s - 1))
    io.pending = string.sub(io.pending, s + 1)
    s = string.find(io.pending, "\n", 1, true)
  end
end
-- function closures are powerful

-- traditional fixed-point operator from functional programming
Y = function (g)
      local a = function (f) return f(f) end
      return a(function (f)
                 return g(function (x)
                             local c=f(f)
                             return c(x)
                           end)
               end)
end


-- factorial without recursion
F = function (f)
      return function (n)
               if n == 0 then return 1
               else return n*f(n-1) end
             end
    end

factorial = Y(F)   -- factorial is the fixed point of F

-- now test it
function test(x)
	io.write(x,"! = ",factorial(x),"\n")
end

for n=0,16 do
	test(n)
end
