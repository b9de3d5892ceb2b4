-- functions at Lua 5.0's full frame of 249 registers, with more than 256 constants reached through
-- operands, whose last instruction before a return or call reaches constants past 5.1's direct reach
-- of 256: one through its C operand, or two through B and C
local function sink(...) return arg.n, arg[1], arg[arg.n] end

-- 200 locals, then a concatenation of 49 operands (registers 200-248) whose last adds constant 256
local zero = 0
local function concat_tail()
  local l1, l2, l3, l4, l5, l6, l7, l8, l9, l10 = zero + 1, zero + 2, zero + 3, zero + 4, zero + 5, zero + 6, zero + 7, zero + 8, zero + 9, zero + 10
  local l11, l12, l13, l14, l15, l16, l17, l18, l19, l20 = zero + 11, zero + 12, zero + 13, zero + 14, zero + 15, zero + 16, zero + 17, zero + 18, zero + 19, zero + 20
  local l21, l22, l23, l24, l25, l26, l27, l28, l29, l30 = zero + 21, zero + 22, zero + 23, zero + 24, zero + 25, zero + 26, zero + 27, zero + 28, zero + 29, zero + 30
  local l31, l32, l33, l34, l35, l36, l37, l38, l39, l40 = zero + 31, zero + 32, zero + 33, zero + 34, zero + 35, zero + 36, zero + 37, zero + 38, zero + 39, zero + 40
  local l41, l42, l43, l44, l45, l46, l47, l48, l49, l50 = zero + 41, zero + 42, zero + 43, zero + 44, zero + 45, zero + 46, zero + 47, zero + 48, zero + 49, zero + 50
  local l51, l52, l53, l54, l55, l56, l57, l58, l59, l60 = zero + 51, zero + 52, zero + 53, zero + 54, zero + 55, zero + 56, zero + 57, zero + 58, zero + 59, zero + 60
  local l61, l62, l63, l64, l65, l66, l67, l68, l69, l70 = zero + 61, zero + 62, zero + 63, zero + 64, zero + 65, zero + 66, zero + 67, zero + 68, zero + 69, zero + 70
  local l71, l72, l73, l74, l75, l76, l77, l78, l79, l80 = zero + 71, zero + 72, zero + 73, zero + 74, zero + 75, zero + 76, zero + 77, zero + 78, zero + 79, zero + 80
  local l81, l82, l83, l84, l85, l86, l87, l88, l89, l90 = zero + 81, zero + 82, zero + 83, zero + 84, zero + 85, zero + 86, zero + 87, zero + 88, zero + 89, zero + 90
  local l91, l92, l93, l94, l95, l96, l97, l98, l99, l100 = zero + 91, zero + 92, zero + 93, zero + 94, zero + 95, zero + 96, zero + 97, zero + 98, zero + 99, zero + 100
  local l101, l102, l103, l104, l105, l106, l107, l108, l109, l110 = zero + 101, zero + 102, zero + 103, zero + 104, zero + 105, zero + 106, zero + 107, zero + 108, zero + 109, zero + 110
  local l111, l112, l113, l114, l115, l116, l117, l118, l119, l120 = zero + 111, zero + 112, zero + 113, zero + 114, zero + 115, zero + 116, zero + 117, zero + 118, zero + 119, zero + 120
  local l121, l122, l123, l124, l125, l126, l127, l128, l129, l130 = zero + 121, zero + 122, zero + 123, zero + 124, zero + 125, zero + 126, zero + 127, zero + 128, zero + 129, zero + 130
  local l131, l132, l133, l134, l135, l136, l137, l138, l139, l140 = zero + 131, zero + 132, zero + 133, zero + 134, zero + 135, zero + 136, zero + 137, zero + 138, zero + 139, zero + 140
  local l141, l142, l143, l144, l145, l146, l147, l148, l149, l150 = zero + 141, zero + 142, zero + 143, zero + 144, zero + 145, zero + 146, zero + 147, zero + 148, zero + 149, zero + 150
  local l151, l152, l153, l154, l155, l156, l157, l158, l159, l160 = zero + 151, zero + 152, zero + 153, zero + 154, zero + 155, zero + 156, zero + 157, zero + 158, zero + 159, zero + 160
  local l161, l162, l163, l164, l165, l166, l167, l168, l169, l170 = zero + 161, zero + 162, zero + 163, zero + 164, zero + 165, zero + 166, zero + 167, zero + 168, zero + 169, zero + 170
  local l171, l172, l173, l174, l175, l176, l177, l178, l179, l180 = zero + 171, zero + 172, zero + 173, zero + 174, zero + 175, zero + 176, zero + 177, zero + 178, zero + 179, zero + 180
  local l181, l182, l183, l184, l185, l186, l187, l188, l189, l190 = zero + 181, zero + 182, zero + 183, zero + 184, zero + 185, zero + 186, zero + 187, zero + 188, zero + 189, zero + 190
  local l191, l192, l193, l194, l195, l196, l197, l198, l199, l200 = zero + 191, zero + 192, zero + 193, zero + 194, zero + 195, zero + 196, zero + 197, zero + 198, zero + 199, zero + 200
  l1 = l1 - 1001
  l2 = l2 - 1002
  l3 = l3 - 1003
  l4 = l4 - 1004
  l5 = l5 - 1005
  l6 = l6 - 1006
  l7 = l7 - 1007
  l8 = l8 - 1008
  return (l4 * 2001) .. (l8 * 2002) .. (l12 * 2003) .. (l16 * 2004) .. (l20 * 2005) .. (l24 * 2006) .. (l28 * 2007) .. (l32 * 2008) ..
    (l36 * 2009) .. (l40 * 2010) .. (l44 * 2011) .. (l48 * 2012) .. (l52 * 2013) .. (l56 * 2014) .. (l60 * 2015) .. (l64 * 2016) ..
    (l68 * 2017) .. (l72 * 2018) .. (l76 * 2019) .. (l80 * 2020) .. (l84 * 2021) .. (l88 * 2022) .. (l92 * 2023) .. (l96 * 2024) ..
    (l100 * 2025) .. (l104 * 2026) .. (l108 * 2027) .. (l112 * 2028) .. (l116 * 2029) .. (l120 * 2030) .. (l124 * 2031) .. (l128 * 2032) ..
    (l132 * 2033) .. (l136 * 2034) .. (l140 * 2035) .. (l144 * 2036) .. (l148 * 2037) .. (l152 * 2038) .. (l156 * 2039) .. (l160 * 2040) ..
    (l164 * 2041) .. (l168 * 2042) .. (l172 * 2043) .. (l176 * 2044) .. (l180 * 2045) .. (l184 * 2046) .. (l188 * 2047) .. (l192 * 2048) .. (l5 + 90001)
end
print("concat", concat_tail())

-- a call of 245 arguments (registers 4-248) whose last adds constants 256 and 257
local function add_tail(f, a, b)
  b = b + 301 + 302 + 303 + 304 + 305 + 306 + 307 + 308 + 309 + 310 + 311 + 312
  return f(a + 1, a + 2, a + 3, a + 4, a + 5, a + 6, a + 7, a + 8, a + 9, a + 10, a + 11, a + 12, a + 13, a + 14, a + 15, a + 16, a + 17, a + 18, a + 19, a + 20,
    a + 21, a + 22, a + 23, a + 24, a + 25, a + 26, a + 27, a + 28, a + 29, a + 30, a + 31, a + 32, a + 33, a + 34, a + 35, a + 36, a + 37, a + 38, a + 39, a + 40,
    a + 41, a + 42, a + 43, a + 44, a + 45, a + 46, a + 47, a + 48, a + 49, a + 50, a + 51, a + 52, a + 53, a + 54, a + 55, a + 56, a + 57, a + 58, a + 59, a + 60,
    a + 61, a + 62, a + 63, a + 64, a + 65, a + 66, a + 67, a + 68, a + 69, a + 70, a + 71, a + 72, a + 73, a + 74, a + 75, a + 76, a + 77, a + 78, a + 79, a + 80,
    a + 81, a + 82, a + 83, a + 84, a + 85, a + 86, a + 87, a + 88, a + 89, a + 90, a + 91, a + 92, a + 93, a + 94, a + 95, a + 96, a + 97, a + 98, a + 99, a + 100,
    a + 101, a + 102, a + 103, a + 104, a + 105, a + 106, a + 107, a + 108, a + 109, a + 110, a + 111, a + 112, a + 113, a + 114, a + 115, a + 116, a + 117, a + 118, a + 119, a + 120,
    a + 121, a + 122, a + 123, a + 124, a + 125, a + 126, a + 127, a + 128, a + 129, a + 130, a + 131, a + 132, a + 133, a + 134, a + 135, a + 136, a + 137, a + 138, a + 139, a + 140,
    a + 141, a + 142, a + 143, a + 144, a + 145, a + 146, a + 147, a + 148, a + 149, a + 150, a + 151, a + 152, a + 153, a + 154, a + 155, a + 156, a + 157, a + 158, a + 159, a + 160,
    a + 161, a + 162, a + 163, a + 164, a + 165, a + 166, a + 167, a + 168, a + 169, a + 170, a + 171, a + 172, a + 173, a + 174, a + 175, a + 176, a + 177, a + 178, a + 179, a + 180,
    a + 181, a + 182, a + 183, a + 184, a + 185, a + 186, a + 187, a + 188, a + 189, a + 190, a + 191, a + 192, a + 193, a + 194, a + 195, a + 196, a + 197, a + 198, a + 199, a + 200,
    a + 201, a + 202, a + 203, a + 204, a + 205, a + 206, a + 207, a + 208, a + 209, a + 210, a + 211, a + 212, a + 213, a + 214, a + 215, a + 216, a + 217, a + 218, a + 219, a + 220,
    a + 221, a + 222, a + 223, a + 224, a + 225, a + 226, a + 227, a + 228, a + 229, a + 230, a + 231, a + 232, a + 233, a + 234, a + 235, a + 236, a + 237, a + 238, a + 239, a + 240,
    a + 241, a + 242, a + 243, a + 244,
    90001 + 90002)
end
print("add_tail", add_tail(sink, 1, 2))

-- the same, the last comparing constants 256 and 257
local function compare_tail(f, a, b)
  b = b + 301 + 302 + 303 + 304 + 305 + 306 + 307 + 308 + 309 + 310 + 311 + 312
  return f(a + 1, a + 2, a + 3, a + 4, a + 5, a + 6, a + 7, a + 8, a + 9, a + 10, a + 11, a + 12, a + 13, a + 14, a + 15, a + 16, a + 17, a + 18, a + 19, a + 20,
    a + 21, a + 22, a + 23, a + 24, a + 25, a + 26, a + 27, a + 28, a + 29, a + 30, a + 31, a + 32, a + 33, a + 34, a + 35, a + 36, a + 37, a + 38, a + 39, a + 40,
    a + 41, a + 42, a + 43, a + 44, a + 45, a + 46, a + 47, a + 48, a + 49, a + 50, a + 51, a + 52, a + 53, a + 54, a + 55, a + 56, a + 57, a + 58, a + 59, a + 60,
    a + 61, a + 62, a + 63, a + 64, a + 65, a + 66, a + 67, a + 68, a + 69, a + 70, a + 71, a + 72, a + 73, a + 74, a + 75, a + 76, a + 77, a + 78, a + 79, a + 80,
    a + 81, a + 82, a + 83, a + 84, a + 85, a + 86, a + 87, a + 88, a + 89, a + 90, a + 91, a + 92, a + 93, a + 94, a + 95, a + 96, a + 97, a + 98, a + 99, a + 100,
    a + 101, a + 102, a + 103, a + 104, a + 105, a + 106, a + 107, a + 108, a + 109, a + 110, a + 111, a + 112, a + 113, a + 114, a + 115, a + 116, a + 117, a + 118, a + 119, a + 120,
    a + 121, a + 122, a + 123, a + 124, a + 125, a + 126, a + 127, a + 128, a + 129, a + 130, a + 131, a + 132, a + 133, a + 134, a + 135, a + 136, a + 137, a + 138, a + 139, a + 140,
    a + 141, a + 142, a + 143, a + 144, a + 145, a + 146, a + 147, a + 148, a + 149, a + 150, a + 151, a + 152, a + 153, a + 154, a + 155, a + 156, a + 157, a + 158, a + 159, a + 160,
    a + 161, a + 162, a + 163, a + 164, a + 165, a + 166, a + 167, a + 168, a + 169, a + 170, a + 171, a + 172, a + 173, a + 174, a + 175, a + 176, a + 177, a + 178, a + 179, a + 180,
    a + 181, a + 182, a + 183, a + 184, a + 185, a + 186, a + 187, a + 188, a + 189, a + 190, a + 191, a + 192, a + 193, a + 194, a + 195, a + 196, a + 197, a + 198, a + 199, a + 200,
    a + 201, a + 202, a + 203, a + 204, a + 205, a + 206, a + 207, a + 208, a + 209, a + 210, a + 211, a + 212, a + 213, a + 214, a + 215, a + 216, a + 217, a + 218, a + 219, a + 220,
    a + 221, a + 222, a + 223, a + 224, a + 225, a + 226, a + 227, a + 228, a + 229, a + 230, a + 231, a + 232, a + 233, a + 234, a + 235, a + 236, a + 237, a + 238, a + 239, a + 240,
    a + 241, a + 242, a + 243, a + 244,
    90003 < 90004)
end
print("compare_tail", compare_tail(sink, 1, 2))

-- the same, the last raising constant 256 to constant 257
local function power_tail(f, a, b)
  b = b + 301 + 302 + 303 + 304 + 305 + 306 + 307 + 308 + 309 + 310 + 311 + 312
  return f(a + 1, a + 2, a + 3, a + 4, a + 5, a + 6, a + 7, a + 8, a + 9, a + 10, a + 11, a + 12, a + 13, a + 14, a + 15, a + 16, a + 17, a + 18, a + 19, a + 20,
    a + 21, a + 22, a + 23, a + 24, a + 25, a + 26, a + 27, a + 28, a + 29, a + 30, a + 31, a + 32, a + 33, a + 34, a + 35, a + 36, a + 37, a + 38, a + 39, a + 40,
    a + 41, a + 42, a + 43, a + 44, a + 45, a + 46, a + 47, a + 48, a + 49, a + 50, a + 51, a + 52, a + 53, a + 54, a + 55, a + 56, a + 57, a + 58, a + 59, a + 60,
    a + 61, a + 62, a + 63, a + 64, a + 65, a + 66, a + 67, a + 68, a + 69, a + 70, a + 71, a + 72, a + 73, a + 74, a + 75, a + 76, a + 77, a + 78, a + 79, a + 80,
    a + 81, a + 82, a + 83, a + 84, a + 85, a + 86, a + 87, a + 88, a + 89, a + 90, a + 91, a + 92, a + 93, a + 94, a + 95, a + 96, a + 97, a + 98, a + 99, a + 100,
    a + 101, a + 102, a + 103, a + 104, a + 105, a + 106, a + 107, a + 108, a + 109, a + 110, a + 111, a + 112, a + 113, a + 114, a + 115, a + 116, a + 117, a + 118, a + 119, a + 120,
    a + 121, a + 122, a + 123, a + 124, a + 125, a + 126, a + 127, a + 128, a + 129, a + 130, a + 131, a + 132, a + 133, a + 134, a + 135, a + 136, a + 137, a + 138, a + 139, a + 140,
    a + 141, a + 142, a + 143, a + 144, a + 145, a + 146, a + 147, a + 148, a + 149, a + 150, a + 151, a + 152, a + 153, a + 154, a + 155, a + 156, a + 157, a + 158, a + 159, a + 160,
    a + 161, a + 162, a + 163, a + 164, a + 165, a + 166, a + 167, a + 168, a + 169, a + 170, a + 171, a + 172, a + 173, a + 174, a + 175, a + 176, a + 177, a + 178, a + 179, a + 180,
    a + 181, a + 182, a + 183, a + 184, a + 185, a + 186, a + 187, a + 188, a + 189, a + 190, a + 191, a + 192, a + 193, a + 194, a + 195, a + 196, a + 197, a + 198, a + 199, a + 200,
    a + 201, a + 202, a + 203, a + 204, a + 205, a + 206, a + 207, a + 208, a + 209, a + 210, a + 211, a + 212, a + 213, a + 214, a + 215, a + 216, a + 217, a + 218, a + 219, a + 220,
    a + 221, a + 222, a + 223, a + 224, a + 225, a + 226, a + 227, a + 228, a + 229, a + 230, a + 231, a + 232, a + 233, a + 234, a + 235, a + 236, a + 237, a + 238, a + 239, a + 240,
    a + 241, a + 242, a + 243, a + 244,
    0.5 ^ 250)
end
print("power_tail", power_tail(sink, 1, 2))
