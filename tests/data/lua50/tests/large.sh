#!/usr/bin/env bash
# Writes the sources of the large programs on the standard output:
#   large.sh lists ROWS   large_lists_ROWS.lua: a main function of ROWS table constructors of 64 items each
#   large.sh far          large_far_loop.lua: a loop of 66,000 additions of a constant past 256
set -eu
lists() {
  local rows=$1
  echo "-- one function of $rows table constructors of 64 items each, as data-heavy scripts have: every"
  echo "-- constructor's second list batch starts at item 33"
  echo "local a = 1"
  echo "local function f(t) local c = 0 while t[c + 1] do c = c + 1 end return c end"
  echo "local n = 0"
  awk -v rows="$rows" 'BEGIN { row = "n = n + f({a"; for (i = 1; i < 64; ++i) row = row ", a"; row = row "})"; for (r = 0; r < rows; ++r) print row }'
  echo "print(n)"
}
far_loop() {
  echo "-- 256 constants reached through operands, then a loop whose body is 66,000 additions of constant"
  echo "-- 259, past the direct reach of Lua 5.1's operands"
  echo "local function f()"
  echo "  local x, y = 0, 0"
  awk 'BEGIN { for (k = 1; k <= 256; ++k) printf "  y = y + %d.5\n", k }'
  echo "  for i = 1, 2 do"
  awk 'BEGIN { for (k = 0; k < 66000; ++k) print "    x = x + 0.5" }'
  echo "  end"
  echo "  return x, y"
  echo "end"
  echo "print(f())"
}
case $1 in
  lists) lists "$2" ;;
  far) far_loop ;;
esac
