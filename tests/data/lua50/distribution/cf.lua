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
-- temperature conversion table (celsius to farenheit)

for c0=-20,50-1,10 do
	io.write("C ")
	for c=c0,c0+10-1 do
		io.write(string.format("%3.0f ",c))
	end
	io.write("\n")
	
	io.write("F ")
	for c=c0,c0+10-1 do
		f=(9/5)*c+32
		io.write(string.format("%3.0f ",f))
	end
	io.write("\n\n")
end
